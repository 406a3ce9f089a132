// Diagnostics: the debug switch of an invocation and where its lines go, as
// one value that an invocation reads once (rule/invocation.h) and passes on,
// so that no step reads it on its own:
//   RULE_DEBUG = "1": the debug lines of an invocation (why a bucket is
//     NON_COMPLIANT, rule parameters not read, the Config client's debug log
//     in cloudapi/debug_log.h). Read at every invocation: the host may set
//     it in an invocation's environment.
// The trace log of the process is not an invocation's: it is the Env's
// (common/trace_log.h). Standard output never depends on either.
#ifndef COMMON_DIAGNOSTICS_H_
#define COMMON_DIAGNOSTICS_H_

#include <string_view>

#include "common/output.h"

namespace common {

struct Diagnostics {
  bool debug = false;  // RULE_DEBUG was "1" when read
  // Where debug lines go (standard error); null writes nothing.
  OutputSink* sink = nullptr;
};

// Writes `line` (its line feed included) to the diagnostics' sink, in one
// write, when `diagnostics.debug` is on; nothing otherwise.
void WriteDebugLine(const Diagnostics& diagnostics, std::string_view line);

}  // namespace common

#endif  // COMMON_DIAGNOSTICS_H_
