// Failure kinds and fixed messages of the JSON reader. The kinds are what the
// function host sees as the "Type" of an error record, so they are exact.
#ifndef COMMON_JSON_ERRORS_H_
#define COMMON_JSON_ERRORS_H_

#include <cstddef>

namespace common::json {

// Kind of a failure for a text that is not one well-formed JSON value.
inline constexpr char kSyntaxError[] = "SyntaxError";
// Kind of a failure for a value of the wrong kind for its target.
inline constexpr char kTypeError[] = "UnmarshalTypeError";
// Message of the syntax failure for an empty or cut-off text.
inline constexpr char kUnexpectedEnd[] = "unexpected end of JSON input";

// Deepest nesting of arrays and objects that a text may have.
inline constexpr int kMaxDepth = 10000;

// Kind of a failure for a text whose decoded value would need more memory
// than the decoder grants one value: "[{},{},...]" costs 3 bytes of text
// per element, but a record per element once decoded.
inline constexpr char kBudgetError[] = "DecodeBudgetError";
// Bytes of array elements and map entries (their own size, not the texts
// they hold, which cannot outgrow the input much) that one decode may create.
inline constexpr size_t kMaxDecodedElementBytes = size_t{16} << 20;  // 16 MiB
// Longest piece of the input (a number, a map key) echoed in a failure text.
inline constexpr size_t kMaxEchoBytes = 64;

}  // namespace common::json

#endif  // COMMON_JSON_ERRORS_H_
