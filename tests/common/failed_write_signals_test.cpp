#include "common/failed_write_signals.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace common {
namespace {

// A descriptor whose next write fails: to a file at its size limit (of 0
// bytes), or to a pipe nobody reads.
int FileAtItsSizeLimit() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_FSIZE, &none);
  std::FILE* file = std::tmpfile();
  return file == nullptr ? -1 : ::fileno(file);
}

int PipeNobodyReads() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

TEST(FailedWriteSignalsTest, AFailedWriteReturnsItsErrorInsteadOfEndingTheProcess) {
  struct Case {
    const char* name;
    int (*open)();
    int error;
  };
  const Case cases[] = {
      {"file at its size limit", FileAtItsSizeLimit, EFBIG},
      {"pipe nobody reads", PipeNobodyReads, EPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child of its own: the signals' handling and the limit are the
    // process's. The exit status says whether the write failed as expected.
    EXPECT_EXIT(
        {
          IgnoreFailedWriteSignals();
          const int fd = c.open();
          const bool failed = fd >= 0 && ::write(fd, "x", 1) == -1 && errno == c.error;
          std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace common
