/*
 * Builds the whole line in memory before handing it to standard error; Fatal logs through the same
 * path and then calls std::exit, so atexit handlers and static destructors still run.
 */
#include "runtime/log.h"

#include <unistd.h>

#include <cstdlib>

#include "common/fd_io.h"
#include "common/local_time.h"

namespace runtime {

std::string FormatLogLine(std::time_t when, std::string_view message) {
  std::string line = common::LocalTimestamp(when);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');
  return line;
}

void LogLine(std::string_view message) {
  // Nowhere left to report a failed write to.
  (void)common::WriteAll(STDERR_FILENO, FormatLogLine(std::time(nullptr), message));
}

void Fatal(std::string_view message) {
  LogLine(message);
  std::exit(1);
}

}  // namespace runtime
