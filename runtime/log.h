// Log lines on standard error: the local date and time as
// "YYYY/MM/DD HH:MM:SS", one space, the message and a line feed.
#ifndef RUNTIME_LOG_H_
#define RUNTIME_LOG_H_

#include <ctime>
#include <string>
#include <string_view>

namespace runtime {

// The log line for `message` at `when` (local time).
std::string FormatLogLine(std::time_t when, std::string_view message);

// Writes the log line for `message`, stamped now, in one write.
void LogLine(std::string_view message);

// Writes the log line for `message` and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace runtime

#endif  // RUNTIME_LOG_H_
