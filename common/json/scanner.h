// Syntax check of a whole JSON text, done before anything is decoded.
#ifndef COMMON_JSON_SCANNER_H_
#define COMMON_JSON_SCANNER_H_

#include <string_view>

#include "common/status.h"

namespace common::json {

// Returns ok when `text` is exactly one JSON value with optional white space
// (space, tab, CR, LF) around it, nested at most kMaxDepth levels. Otherwise
// returns a kSyntaxError failure: kUnexpectedEnd for an empty or cut-off
// text, else a message naming the offending character and its byte offset.
// Works without recursion, so any nesting is safe.
common::Status Validate(std::string_view text);

}  // namespace common::json

#endif  // COMMON_JSON_SCANNER_H_
