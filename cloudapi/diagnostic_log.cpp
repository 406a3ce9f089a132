/*
 * Formats a message with local time and source position, then hands the finished line to the sink,
 * or to standard error when no sink was given. The time comes from the system clock.
 */
#include "cloudapi/diagnostic_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace cloudapi {
namespace {

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text: if 40 of 100 bytes go out, the loop drops those 40 and
    // offers the other 60. An interrupted call is repeated with the same text.
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report to.
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view ShortFileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DiagnosticLog::DiagnosticLog(Sink sink) : sink_(std::move(sink)) {}

void DiagnosticLog::Print(std::string_view message, std::source_location where) const {
  std::string line = FormatDiagnosticLine(static_cast<long long>(std::time(nullptr)), message,
                                          where);
  if (sink_) {
    sink_(line);
  } else {
    WriteStderr(line);
  }
}

std::string FormatDiagnosticLine(long long unix_seconds, std::string_view message,
                                 const std::source_location& where) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads logging at once share no buffer.
  localtime_r(&t, &local);
  char stamp[80];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 print as "2024/05".
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += ShortFileName(where.file_name());
  line += ':';
  line += std::to_string(where.line());
  line += ": ";
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace cloudapi
