// The frames of a crash record, formed from a function name, a source file
// path and a line.
//
// A frame's qualified function name joins the folder that holds the source
// file and the function's short name with "." (putRuleResule in
// .../rule/report.cpp is "rule.putRuleResule"), so that the frame rules
// below give Path "rule/report.cpp" and Label "putRuleResule". For the
// program's own sources the folder is the whole path below the source root
// (runtime/rpc/connection.cpp gives "runtime/rpc.Serve", Path
// "runtime/rpc/connection.cpp"), so a file in a nested folder is named in
// full.
#ifndef RUNTIME_CRASH_STACK_FRAMES_H_
#define RUNTIME_CRASH_STACK_FRAMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include "runtime/codec/messages.h"

namespace runtime {

// The frame rules: with s the number of "/" in `qualified_name`, Path is
// what follows the (s + 2)-th "/" from the end of `file_path` (all of it
// when it has fewer); Label is `qualified_name` after its last "/", and of
// that, what follows its first "." (all of it when there is none); Line is
// `line` clamped to 32 bits.
InvokeResponse_Error_StackFrame FormatFrame(std::string_view qualified_name,
                                            std::string_view file_path, int64_t line);

// The short name of a C++ function: demangled when `function` is a linkage
// name, without return type, parameters, template arguments, clone
// suffixes, anonymous namespaces and its outermost namespace, and with any
// "/" replaced by "_" ("runtime::Server::Run(int)" gives "Server::Run").
std::string ShortFunctionName(std::string_view function);

// The qualified function name for a function defined in `file_path`: the
// folders of `file_path` below `source_root` when it lies there, else its
// last folder, then "." and the short name. An empty `source_root` never
// matches.
std::string QualifiedFunctionName(std::string_view function, std::string_view file_path,
                                  std::string_view source_root = {});

// The name of a type without its namespaces ("std::out_of_range" gives
// "out_of_range").
std::string UnqualifiedTypeName(const std::type_info& type);

}  // namespace runtime

#endif  // RUNTIME_CRASH_STACK_FRAMES_H_
