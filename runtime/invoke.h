// One invocation: from an InvokeRequest to its InvokeResponse.
#ifndef RUNTIME_INVOKE_H_
#define RUNTIME_INVOKE_H_

#include <cstddef>

#include "common/status.h"
#include "runtime/codec/messages.h"
#include "runtime/handler.h"

namespace runtime {

// The environment variable that would make libcurl write the TLS session
// secrets to a file (it reads it once, when it initialises, which the
// first invocation does). The process removes it at start (Start), and
// invocations cannot set it.
inline constexpr char kTlsKeyLogVariable[] = "SSLKEYLOGFILE";

// What one invocation's Environment may hold: names, bytes of one value,
// and bytes of all names and values together. The host sends a few dozen
// short variables; the process keeps every string it has ever set as a
// variable, so these bound what one invocation can add to it.
inline constexpr size_t kMaxEnvironmentNames = 256;
inline constexpr size_t kMaxEnvironmentValueBytes = size_t{64} << 10;
inline constexpr size_t kMaxEnvironmentBytes = size_t{1} << 20;
// Kind of the failure for an Environment beyond those bounds.
inline constexpr char kEnvironmentTooLarge[] = "EnvironmentTooLargeError";

// The error record of a failure value: Type its kind, Message its text, no
// frames, ShouldExit false.
InvokeResponse_Error ErrorRecord(const common::Status& failure);

// Runs one invocation and returns its reply; never throws. The deadline is
// taken from the request; its client context (when not empty) is decoded
// first. Then, alone among invocations of the process (Ping is never held
// back), its environment (when not empty) is decoded, checked against the
// bounds above and applied to the process environment (all but
// SSLKEYLOGFILE: see kTlsKeyLogVariable; a variable that already has its
// value is left as it is), and `handler` runs with the payload. The
// variables stay set for later invocations. A failure of
// any step becomes an error record and skips the later steps; an
// exception becomes a crash record, and the process goes on serving.
InvokeResponse Invoke(const Handler& handler, const InvokeRequest& request);

}  // namespace runtime

#endif  // RUNTIME_INVOKE_H_
