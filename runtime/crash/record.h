// Crash records: how an exception thrown out of the handler (or out of
// anything else an invocation runs) reaches the function host.
#ifndef RUNTIME_CRASH_RECORD_H_
#define RUNTIME_CRASH_RECORD_H_

#include "runtime/codec/messages.h"

namespace runtime {

// The crash record of the exception being handled; call only from inside a
// catch block. ShouldExit is true. Type and Message: for common::Failure
// its status kind and message; for another std::exception its class name
// without namespaces and what(); for a thrown text, "string" and the text;
// otherwise the thrown type's name and a description. StackTrace holds at
// most 32 frames, innermost first: the caller's frame (the crash catch),
// then the frames from the throw outward.
InvokeResponse_Error CrashRecordOfCurrentException();

}  // namespace runtime

#endif  // RUNTIME_CRASH_RECORD_H_
