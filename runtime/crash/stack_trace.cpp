/*
 * Walks the stack with the platform's unwinder and turns program counters into source frames with
 * libbacktrace. The throw hook stores the thrown object, its type and the stack in a per-thread
 * record, then passes control to the real throw. StackOfThrow later copies that stack out, on the
 * same thread and only while the record still matches. Symbolize uses none of this state: it looks
 * up one address at a time, so the costlier lookup can wait until frames are wanted.
 */
#include "runtime/crash/stack_trace.h"

#include <backtrace.h>
#include <unwind.h>

namespace runtime {
namespace {

struct ThrowTrace {
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  ProgramCounters stack;
};

// One slot per thread: a further throw, even one caught inside a destructor during unwinding,
// overwrites it, which is why StackOfThrow compares before copying.
thread_local ThrowTrace last_throw;

struct UnwindWalk {
  ProgramCounters* out;
  int skip;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<UnwindWalk*>(arg);
  int before_instruction = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (pc == 0) return _URC_END_OF_STACK;
  // A return address points after the call; the call itself is one byte back.
  if (before_instruction == 0) --pc;
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  // The index stays in range because the walk starts at count 0 and the next line ends it once the
  // array is full.
  walk->out->pcs[walk->out->count++] = pc;
  return walk->out->count < kMaxStackFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

void IgnoreError(void*, const char*, int) {}

backtrace_state* SymbolState() {
  static backtrace_state* state =
      backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

int AddSourceFrame(void* data, uintptr_t, const char* file, int line, const char* function) {
  // Returning 0 lets libbacktrace go on to the next enclosing inlined frame; a nonzero value would
  // end the lookup.
  if (file == nullptr && function == nullptr) return 0;
  static_cast<std::vector<SourceFrame>*>(data)->push_back(
      {function != nullptr ? function : "", file != nullptr ? file : "", line});
  return 0;
}

void AddSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  if (symbol != nullptr) static_cast<std::vector<SourceFrame>*>(data)->push_back({symbol, "", 0});
}

}  // namespace

// Inlining would remove the frame that the extra skip accounts for, and one of the caller's would
// be lost. The hook passes 1, so 2 frames are dropped: this one and the hook's.
__attribute__((noinline)) ProgramCounters CaptureStack(int skip) {
  ProgramCounters stack;
  UnwindWalk walk{&stack, skip + 1};  // and this function's own frame
  _Unwind_Backtrace(&CollectFrame, &walk);
  return stack;
}

bool StackOfThrow(const void* object, const std::type_info* type, ProgramCounters* out) {
  const ThrowTrace& trace = last_throw;
  if (trace.type == nullptr || type == nullptr || *trace.type != *type) return false;
  if (object != nullptr && trace.object != object) return false;
  *out = trace.stack;
  return true;
}

std::vector<SourceFrame> Symbolize(uintptr_t pc) {
  std::vector<SourceFrame> frames;
  backtrace_state* state = SymbolState();
  if (state == nullptr) return frames;
  backtrace_pcinfo(state, pc, &AddSourceFrame, &IgnoreError, &frames);
  // The last frame is the containing function. When debug information leaves it unnamed, the
  // symbol table supplies the name while file and line are kept.
  if (frames.empty() || frames.back().function.empty()) {
    std::vector<SourceFrame> symbol;
    backtrace_syminfo(state, pc, &AddSymbol, &IgnoreError, &symbol);
    if (!symbol.empty()) {
      if (frames.empty()) {
        frames.push_back(symbol.front());
      } else {
        frames.back().function = symbol.front().function;
      }
    }
  }
  return frames;
}

}  // namespace runtime

// Reached instead of __cxa_throw from code linked with --wrap=__cxa_throw.
// The weak reference keeps executables linked without the option linkable;
// they never call this hook.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
    __attribute__((weak));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  runtime::ThrowTrace& trace = runtime::last_throw;
  trace.object = object;
  trace.type = type;
  trace.stack = runtime::CaptureStack(1);  // from the throwing function on
  __real___cxa_throw(object, type, destroy);
}
}
