#include "runtime/invoke.h"

#include <map>
#include <mutex>
#include <string>

#include "common/json/json.h"
#include "common/process_environment.h"
#include "runtime/client_context.h"
#include "runtime/crash/record.h"
#include "runtime/invocation_context.h"

namespace runtime {
namespace {

// Handlers share the process environment that invocations apply their
// variables to, so only one invocation at a time applies them and runs.
std::mutex& InvocationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Refuses an environment beyond what one invocation may hold (invoke.h).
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

// Decodes the invocation's environment and applies it to the process
// environment; applies nothing when it does not decode or is beyond the
// bounds.
common::Status ApplyEnvironment(const std::string& text) {
  std::map<std::string, std::string> environment;
  if (common::Status status = common::json::Decode(text, &environment); !status.ok()) {
    return status;
  }
  if (common::Status status = CheckEnvironmentBounds(environment); !status.ok()) return status;
  // Names the environment cannot hold are skipped without notice, and so
  // is the one that would make the process write out its TLS secrets.
  for (const auto& [name, value] : environment) {
    if (name != kTlsKeyLogVariable) common::SetEnv(name, value);
  }
  return common::Status();
}

// The part of an invocation that runs alone: environment, then handler.
void RunAlone(const Handler& handler, const InvokeRequest& request,
              const InvocationContext& context, InvokeResponse* response) {
  std::lock_guard<std::mutex> alone(InvocationMutex());  // released on a crash too
  if (!request.Environment.empty()) {
    if (common::Status status = ApplyEnvironment(request.Environment); !status.ok()) {
      response->Error = ErrorRecord(status);
      return;
    }
  }
  if (!handler) {
    response->Error = ErrorRecord(common::Status::Error(kHandlerRefusedKind, kNilHandlerMessage));
    return;
  }
  common::Result<std::string> result = handler(context, request.Payload);
  if (result.ok()) {
    response->Payload = std::move(result).value();
  } else {
    response->Error = ErrorRecord(result.status());
  }
}

}  // namespace

InvokeResponse_Error ErrorRecord(const common::Status& failure) {
  InvokeResponse_Error record;
  record.Message = failure.message();
  record.Type = failure.kind();
  return record;
}

InvokeResponse Invoke(const Handler& handler, const InvokeRequest& request) {
  InvokeResponse response;
  try {
    InvocationContext context(NormalizeInstant(request.Deadline.Seconds, request.Deadline.Nanos));
    // Decoded only to be checked: a client context that does not decode
    // fails the invocation before its environment is applied.
    if (!request.ClientContext.empty()) {
      RequestClientContext client_context;
      common::Status status = common::json::Decode(request.ClientContext, &client_context);
      if (!status.ok()) {
        response.Error = ErrorRecord(status);
        return response;
      }
    }
    RunAlone(handler, request, context, &response);
  } catch (...) {
    // The crash catch: its frame is the first of the crash record.
    response = InvokeResponse();
    response.Error = CrashRecordOfCurrentException();
  }
  return response;
}

}  // namespace runtime
