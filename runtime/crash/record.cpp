/*
 * Builds a crash record from the exception being handled: rethrowing it locally yields the type
 * and message, and captured program counters yield the stack. The address of the thrown object
 * links the two, as StackOfThrow is given it to find the stack at the throw. When that stack
 * cannot be had, the one captured at the catch takes its place.
 */
#include "runtime/crash/record.h"

#include <cxxabi.h>

#include <exception>
#include <string>
#include <vector>

#include "common/status.h"
#include "runtime/crash/stack_frames.h"
#include "runtime/crash/stack_trace.h"

namespace runtime {
namespace {

// The folder the program was built from, as its debug information names the
// sources: frames in the program's own files are named by their whole path
// below it.
constexpr char kSourceRoot[] = RULE_SOURCE_ROOT;

// Fills Type and Message from the exception being handled; returns the
// thrown object when it can be known.
const void* DescribeCurrentException(InvokeResponse_Error* record) {
  // Rethrowing lets the handlers sort the exception by type; with no exception being handled it
  // would terminate the process. The returned pointer outlives these handlers because the caller's
  // catch block still holds the exception.
  try {
    throw;
  } catch (const common::Failure& failure) {
    record->Type = failure.status().kind();
    record->Message = failure.status().message();
    // This cast yields the address of the complete object, which can differ from that of the base
    // part a handler caught.
    return dynamic_cast<const void*>(&failure);
  } catch (const std::exception& exception) {
    record->Type = UnqualifiedTypeName(typeid(exception));
    record->Message = exception.what();
    return dynamic_cast<const void*>(&exception);
  } catch (const std::string& text) {
    record->Type = "string";
    record->Message = text;
    return &text;
  } catch (const char* text) {
    record->Type = "string";
    record->Message = text != nullptr ? text : "";
  } catch (long long value) {
    record->Type = "int";
    record->Message = std::to_string(value);
  } catch (long value) {
    record->Type = "int";
    record->Message = std::to_string(value);
  } catch (int value) {
    record->Type = "int";
    record->Message = std::to_string(value);
  } catch (...) {
    // Handlers make no integer conversions, so a thrown short or unsigned also ends up here.
    const std::type_info* type = abi::__cxa_current_exception_type();
    record->Type = type != nullptr ? UnqualifiedTypeName(*type) : "unknown";
    record->Message = "exception of type " + record->Type;
  }
  return nullptr;
}

void AddFrames(uintptr_t pc, bool innermost_only,
               std::vector<InvokeResponse_Error_StackFrame>* out) {
  for (const SourceFrame& source : Symbolize(pc)) {
    if (out->size() >= static_cast<size_t>(kMaxStackFrames)) return;
    out->push_back(FormatFrame(QualifiedFunctionName(source.function, source.file, kSourceRoot),
                               source.file, source.line));
    if (innermost_only) return;
  }
}

}  // namespace

__attribute__((noinline)) InvokeResponse_Error CrashRecordOfCurrentException() {
  ProgramCounters at_catch = CaptureStack(1);
  InvokeResponse_Error record;
  record.ShouldExit = true;
  const void* object = DescribeCurrentException(&record);
  ProgramCounters at_throw;
  bool thrown_here = StackOfThrow(object, abi::__cxa_current_exception_type(), &at_throw);
  if (at_catch.count > 0) AddFrames(at_catch.pcs[0], /*innermost_only=*/true, &record.StackTrace);
  const ProgramCounters& rest = thrown_here ? at_throw : at_catch;
  // Counter 0 of the catch stack is already in the record, so the catch stack continues from 1,
  // while a throw stack is added whole.
  for (int i = thrown_here ? 0 : 1; i < rest.count; ++i) {
    AddFrames(rest.pcs[i], /*innermost_only=*/false, &record.StackTrace);
  }
  return record;
}

}  // namespace runtime
