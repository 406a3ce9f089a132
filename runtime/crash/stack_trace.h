// Call stacks for crash records: raw program counters captured cheaply
// (when an exception is thrown, and at the crash catch), translated to
// source frames only when a crash record is built.
//
// C++ unwinds the stack before a catch block runs, so the frames through
// which a crash travelled are taken at the throw: executables that link
// this library are linked with --wrap=__cxa_throw, which routes every throw
// of their own code through a hook that records the stack of the throwing
// thread together with the thrown object. Throws inside prebuilt libraries
// bypass the hook; their crash records then carry the stack seen from the
// crash catch outward.
#ifndef RUNTIME_CRASH_STACK_TRACE_H_
#define RUNTIME_CRASH_STACK_TRACE_H_

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace runtime {

// Most frames a crash record carries.
inline constexpr int kMaxStackFrames = 32;

struct ProgramCounters {
  uintptr_t pcs[kMaxStackFrames];
  int count = 0;
};

// The calling function's stack, innermost first, leaving out `skip` frames
// above the caller (skip 0: the first entry is in the caller).
ProgramCounters CaptureStack(int skip);

// The stack captured on this thread when the exception now being handled
// was thrown: the latest throw on this thread, if its thrown object is
// `object` (when known, else null) and its type is `type`.
bool StackOfThrow(const void* object, const std::type_info* type, ProgramCounters* out);

struct SourceFrame {
  std::string function;  // linkage (mangled) or plain name, maybe empty
  std::string file;      // maybe empty
  int line = 0;
};

// What the executable's debug information and symbols tell about `pc`:
// inlined frames first, the containing function last. Empty when nothing
// is known.
std::vector<SourceFrame> Symbolize(uintptr_t pc);

}  // namespace runtime

#endif  // RUNTIME_CRASH_STACK_TRACE_H_
