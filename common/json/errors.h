// Failure kinds and fixed messages of the JSON reader. The kinds are what the
// function host sees as the "Type" of an error record, so they are exact.
#ifndef COMMON_JSON_ERRORS_H_
#define COMMON_JSON_ERRORS_H_

namespace common::json {

// Kind of a failure for a text that is not one well-formed JSON value.
inline constexpr char kSyntaxError[] = "SyntaxError";
// Kind of a failure for a value of the wrong kind for its target.
inline constexpr char kTypeError[] = "UnmarshalTypeError";
// Message of the syntax failure for an empty or cut-off text.
inline constexpr char kUnexpectedEnd[] = "unexpected end of JSON input";

// Deepest nesting of arrays and objects that a text may have.
inline constexpr int kMaxDepth = 10000;

}  // namespace common::json

#endif  // COMMON_JSON_ERRORS_H_
