// One invocation: from an InvokeRequest to its InvokeResponse.
#ifndef RUNTIME_INVOKE_H_
#define RUNTIME_INVOKE_H_

#include "common/status.h"
#include "runtime/codec/messages.h"
#include "runtime/handler.h"

namespace runtime {

// The environment variable that would make libcurl write the TLS session
// secrets to a file (it reads it once, when it initialises, which the
// first invocation does). The process removes it at start (Start), and
// invocations cannot set it.
inline constexpr char kTlsKeyLogVariable[] = "SSLKEYLOGFILE";

// The error record of a failure value: Type its kind, Message its text, no
// frames, ShouldExit false.
InvokeResponse_Error ErrorRecord(const common::Status& failure);

// Runs one invocation and returns its reply; never throws. The deadline is
// taken from the request; its client context (when not empty) is decoded
// first. Then, alone among invocations of the process (Ping is never held
// back), its environment (when not empty) is decoded and applied to the
// process environment (all but SSLKEYLOGFILE: see kTlsKeyLogVariable), and
// `handler` runs with the payload. A failure of
// any step becomes an error record and skips the later steps; an
// exception becomes a crash record, and the process goes on serving.
InvokeResponse Invoke(const Handler& handler, const InvokeRequest& request);

}  // namespace runtime

#endif  // RUNTIME_INVOKE_H_
