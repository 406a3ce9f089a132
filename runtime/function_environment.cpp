/*
 * Keeps the function's variables as a value that successive invocations add to. Apply works in
 * stages: it decodes the text into a local map, checks that map against the bounds, and only then
 * writes to the shared variables. A failure in either of the first two stages therefore leaves
 * them as they were.
 */
#include "runtime/function_environment.h"

#include <map>
#include <string>
#include <utility>

#include "common/json/json.h"

namespace runtime {
namespace {

// Refuses an environment beyond what one invocation may hold.
common::Status CheckEnvironmentBounds(const std::map<std::string, std::string>& environment) {
  if (environment.size() > kMaxEnvironmentNames) {
    return common::Status::Error(
        kEnvironmentTooLarge, "environment has " + std::to_string(environment.size()) +
                                  " variables, more than " + std::to_string(kMaxEnvironmentNames) +
                                  ": none applied");
  }
  size_t total = 0;
  for (const auto& [name, value] : environment) {
    if (value.size() > kMaxEnvironmentValueBytes) {
      return common::Status::Error(
          kEnvironmentTooLarge, "environment has a value of " + std::to_string(value.size()) +
                                    " bytes, more than " +
                                    std::to_string(kMaxEnvironmentValueBytes) + ": none applied");
    }
    // Names count here too. Sixteen values of 65,536 bytes each pass the check above but already
    // fill the 1,048,576 bytes allowed, so their names push the total over.
    total += name.size() + value.size();
  }
  if (total > kMaxEnvironmentBytes) {
    return common::Status::Error(kEnvironmentTooLarge,
                                 "environment has " + std::to_string(total) +
                                     " bytes of names and values, more than " +
                                     std::to_string(kMaxEnvironmentBytes) + ": none applied");
  }
  return common::Status();
}

// Whether a process environment could hold the variable `name` = `value`.
bool CanHold(const std::string& name, const std::string& value) {
  // In a process environment '=' ends the name and a zero byte ends the entry. A value may itself
  // contain '='.
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

}  // namespace

FunctionEnvironment::FunctionEnvironment(common::Variables start_up)
    : variables_(std::move(start_up)) {
  variables_.Remove(kTlsKeyLogVariable);
}

common::Status FunctionEnvironment::Apply(std::string_view text) {
  std::map<std::string, std::string> environment;
  if (common::Status status = common::json::Decode(text, &environment); !status.ok()) {
    return status;
  }
  if (common::Status status = CheckEnvironmentBounds(environment); !status.ok()) return status;
  for (auto& [name, value] : environment) {
    // A skipped variable has still counted towards the bounds, and it does not stop the others
    // from being set.
    if (name != kTlsKeyLogVariable && CanHold(name, value)) {
      variables_.Set(name, std::move(value));
    }
  }
  return common::Status();
}

}  // namespace runtime
