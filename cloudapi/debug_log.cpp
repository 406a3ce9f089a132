/*
 * Builds a debug line and writes it through the Env given to the log, which supplies both the
 * clock and the error stream. Formatting takes the time as a parameter, so a line can be produced
 * without an Env.
 */
#include "cloudapi/debug_log.h"

#include <ctime>

#include "common/local_time.h"

namespace cloudapi {
namespace {

std::string_view ShortFileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DebugLog::Print(std::string_view message, std::source_location where) const {
  std::string line =
      FormatDebugLine(static_cast<long long>(env_->NowUnixSeconds()), message, where);
  env_->StandardError().Write(line);
}

std::string FormatDebugLine(long long unix_seconds, std::string_view message,
                            const std::source_location& where) {
  std::string line = common::LocalTimestamp(static_cast<std::time_t>(unix_seconds));
  line += ' ';
  line += ShortFileName(where.file_name());
  line += ':';
  line += std::to_string(where.line());
  line += ": ";
  line += message;
  // A message that already ends in a line feed gets no second one, so no blank line follows it.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace cloudapi
