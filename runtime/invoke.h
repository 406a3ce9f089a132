// One invocation: from an InvokeRequest to its InvokeResponse.
#ifndef RUNTIME_INVOKE_H_
#define RUNTIME_INVOKE_H_

#include <cstddef>

#include "common/status.h"
#include "runtime/codec/messages.h"
#include "runtime/function_environment.h"
#include "runtime/handler.h"

namespace runtime {

// The error record of a failure value: Type its kind, Message its text, no
// frames, ShouldExit false.
InvokeResponse_Error ErrorRecord(const common::Status& failure);

// Runs one invocation and returns its reply; never throws. The deadline is
// taken from the request; its client context (when not empty) is decoded
// first. Then, alone among invocations of the process (Ping is never held
// back), its environment (when not empty) is applied to the function's
// variables `environment` (FunctionEnvironment::Apply: checked against the
// bounds, all or nothing, never SSLKEYLOGFILE), TZ among them made the local
// time zone of the process's log lines (common::UseTimeZone), and `handler`
// runs with the payload and the variables. The variables stay set for later
// invocations. A failure of any step becomes an error record and skips the
// later steps; an exception becomes a crash record, and the process goes on
// serving.
InvokeResponse Invoke(const Handler& handler, const InvokeRequest& request,
                      FunctionEnvironment* environment);

}  // namespace runtime

#endif  // RUNTIME_INVOKE_H_
