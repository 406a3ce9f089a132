#include "runtime/invoke.h"

#include <map>
#include <mutex>
#include <string>

#include "common/env.h"
#include "common/json/json.h"
#include "runtime/crash/record.h"
#include "runtime/function_context.h"

namespace runtime {
namespace {

// Handlers share the process environment that invocations apply their
// variables to, so only one invocation at a time applies them and runs.
std::mutex& InvocationMutex() {
  static std::mutex mutex;
  return mutex;
}

FunctionContext BuildFunctionContext(const InvokeRequest& request) {
  FunctionContext context;
  context.RequestID = request.RequestId;
  context.InvokedFunctionUnique = request.InvokedFunctionUnique;
  context.Namespace = request.Namespace;
  context.FunctionName = request.FunctionName;
  context.FunctionVersion = request.FunctionVersion;
  context.MemoryLimitInMb = request.MemoryLimitInMb;
  context.TimeLimitInMs = request.TimeLimitInMs;
  context.TencentcloudRegion = request.TencentcloudRegion;
  context.TencentcloudAppID = request.TencentcloudAppID;
  context.TencentcloudUin = request.TencentcloudUin;
  context.FunctionTrace = request.FunctionTrace;
  return context;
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

// Decodes the invocation's environment into *environment and applies it to
// the process environment; applies nothing when it does not decode or is
// beyond the bounds.
common::Status ApplyEnvironment(const std::string& text,
                                std::map<std::string, std::string>* environment) {
  if (common::Status status = common::json::Decode(text, environment); !status.ok()) {
    return status;
  }
  if (common::Status status = CheckEnvironmentBounds(*environment); !status.ok()) return status;
  // Names the environment cannot hold are skipped without notice, and so
  // is the one that would make the process write out its TLS secrets.
  for (const auto& [name, value] : *environment) {
    if (name != kTlsKeyLogVariable) common::SetEnv(name, value);
  }
  return common::Status();
}

// The part of an invocation that runs alone: environment, then handler.
void RunAlone(const Handler& handler, const InvokeRequest& request, FunctionContext* function,
              InvocationContext* context, InvokeResponse* response) {
  std::lock_guard<std::mutex> alone(InvocationMutex());  // released on a crash too
  if (!request.Environment.empty()) {
    std::map<std::string, std::string> environment;
    if (common::Status status = ApplyEnvironment(request.Environment, &environment); !status.ok()) {
      response->Error = ErrorRecord(status);
      return;
    }
    function->Environment = std::move(environment);
  }
  context->AttachFunctionContext(function);
  if (!handler) {
    response->Error = ErrorRecord(common::Status::Error(kHandlerRefusedKind, kNilHandlerMessage));
    return;
  }
  common::Result<std::string> result = handler(*context, request.Payload);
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
    FunctionContext function = BuildFunctionContext(request);
    if (!request.ClientContext.empty()) {
      common::Status status = common::json::Decode(request.ClientContext, &function.ClientContext);
      if (!status.ok()) {
        response.Error = ErrorRecord(status);
        return response;
      }
    }
    RunAlone(handler, request, &function, &context, &response);
  } catch (...) {
    // The crash catch: its frame is the first of the crash record.
    response = InvokeResponse();
    response.Error = CrashRecordOfCurrentException();
  }
  return response;
}

}  // namespace runtime
