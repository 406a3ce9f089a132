#include "runtime/invoke.h"

#include <mutex>
#include <string>

#include "common/json/json.h"
#include "common/local_time.h"
#include "runtime/client_context.h"
#include "runtime/crash/record.h"
#include "runtime/invocation_context.h"

namespace runtime {
namespace {

// Handlers share the function's variables that invocations apply their
// Environment to, so only one invocation at a time applies it and runs.
std::mutex& InvocationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Applies the invocation's environment to the function's variables. TZ is
// the one variable the C library must see in the process environment: the
// local time of the log lines is taken there (common/local_time.h).
common::Status ApplyEnvironment(const std::string& text, FunctionEnvironment* environment) {
  if (common::Status status = environment->Apply(text); !status.ok()) return status;
  if (const std::string* tz = environment->variables().Find("TZ")) common::UseTimeZone(*tz);
  return common::Status();
}

// The part of an invocation that runs alone: environment, then handler.
void RunAlone(const Handler& handler, const InvokeRequest& request,
              const InvocationContext& context, FunctionEnvironment* environment,
              InvokeResponse* response) {
  std::lock_guard<std::mutex> alone(InvocationMutex());  // released on a crash too
  if (!request.Environment.empty()) {
    if (common::Status status = ApplyEnvironment(request.Environment, environment); !status.ok()) {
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

InvokeResponse Invoke(const Handler& handler, const InvokeRequest& request,
                      FunctionEnvironment* environment) {
  InvokeResponse response;
  try {
    InvocationContext context(NormalizeInstant(request.Deadline.Seconds, request.Deadline.Nanos),
                              environment->variables());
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
    RunAlone(handler, request, context, environment, &response);
  } catch (...) {
    // The crash catch: its frame is the first of the crash record.
    response = InvokeResponse();
    response.Error = CrashRecordOfCurrentException();
  }
  return response;
}

}  // namespace runtime
