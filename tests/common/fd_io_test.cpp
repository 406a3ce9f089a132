#include "common/fd_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace common {
namespace {

// More than a pipe holds (64 KiB by default), so that writes come back short
// or block until the reader drains the pipe.
TEST(FdIoTest, WriteAllWritesEveryByteThroughAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) received.append(buffer, n);
  });
  EXPECT_TRUE(WriteAll(fds[1], sent));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, sent);
}

TEST(FdIoTest, SendAllToAPeerThatHasGoneFailsWithoutSigpipe) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  // SIGPIPE's default action would end this test process.
  EXPECT_FALSE(SendAll(fds[0], "nobody reads this"));
  ::close(fds[0]);
}

TEST(FdIoTest, WriteAllToAClosedDescriptorFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(WriteAll(fds[1], "x"));
}

}  // namespace
}  // namespace common
