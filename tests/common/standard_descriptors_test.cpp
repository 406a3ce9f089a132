#include "common/standard_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace common {
namespace {

// Whether `fd` is /dev/null.
bool IsDevNull(int fd) {
  struct stat of_fd;
  struct stat dev_null;
  return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &dev_null) == 0 &&
         S_ISCHR(of_fd.st_mode) && of_fd.st_rdev == dev_null.st_rdev;
}

// Runs the call in a child with `closed` of 0-2 closed and the others kept
// open on a pipe; the child's exit status says, bit by bit from bit 0 for
// descriptor 0, which of 0-2 are /dev/null afterwards, bit 3 that the call
// succeeded, bit 4 that the next descriptor opened got number 3 or above.
int StateAfterCall(const std::vector<int>& closed) {
  int keep[2];
  if (::pipe(keep) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(fd == 0 ? keep[0] : keep[1], fd);
    ::close(keep[0]);
    ::close(keep[1]);
    for (int fd : closed) ::close(fd);
    const bool ok = OpenClosedStandardDescriptors();
    int state = ok ? 8 : 0;
    for (int fd = 0; fd <= 2; ++fd) state |= IsDevNull(fd) ? 1 << fd : 0;
    const int next = ::open("/dev/null", O_RDONLY);
    state |= next > 2 ? 16 : 0;
    ::_exit(state);
  }
  ::close(keep[0]);
  ::close(keep[1]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StandardDescriptorsTest, OpensDevNullOnEachClosedOneAndLeavesOpenOnesAlone) {
  struct Case {
    std::vector<int> closed;
    int dev_null_bits;
  };
  const Case cases[] = {
      {{}, 0},         {{0}, 0b001},    {{1}, 0b010},       {{2}, 0b100},
      {{0, 2}, 0b101}, {{1, 2}, 0b110}, {{0, 1, 2}, 0b111},
  };
  for (const Case& c : cases) {
    std::string name;
    for (int fd : c.closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    EXPECT_EQ(StateAfterCall(c.closed), 8 | 16 | c.dev_null_bits);
  }
}

}  // namespace
}  // namespace common
