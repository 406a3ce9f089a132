// DebugLog: the cloud API client's own log lines on standard error, turned on
// by the client's `debug` setting (ApiClientSettings; RULE_DEBUG in the rule).
// One warning is written whatever the setting: a request that sets a
// built-in header, which the rule never does. Each line is prefixed with the
// local date and time and the short source-file name and line of the
// statement that wrote it:
//   2024/05/01 12:00:00 tc3_request.cpp:88: Skip header "X-TC-Token": ...
#ifndef CLOUDAPI_DEBUG_LOG_H_
#define CLOUDAPI_DEBUG_LOG_H_

#include <source_location>
#include <string>
#include <string_view>

#include "common/env.h"

namespace cloudapi {

class DebugLog {
 public:
  // Writes each finished line, line feed included, to `env`'s standard
  // error, stamped with `env`'s wall clock; `env` must outlive the log.
  explicit DebugLog(const common::Env& env) : env_(&env) {}

  // Writes one line; `where` defaults to the caller's position.
  void Print(std::string_view message,
             std::source_location where = std::source_location::current()) const;

 private:
  const common::Env* env_;
};

// The line that Print writes for `message` logged at `where` when the local
// time is `unix_seconds`.
std::string FormatDebugLine(long long unix_seconds, std::string_view message,
                            const std::source_location& where);

}  // namespace cloudapi

#endif  // CLOUDAPI_DEBUG_LOG_H_
