// Diagnostics: the two switches of the rule's diagnostics on standard error
// and where their lines go, as one value that an invocation reads once
// (rule/invocation.h) and passes on, so that no step reads them on its own:
//   RULE_DEBUG = "1": the debug lines of an invocation (why a bucket is
//     NON_COMPLIANT, rule parameters not read, the Config client's debug log
//     in cloudapi/debug_log.h). Read at every invocation: the host may set
//     it in an invocation's environment.
//   RULE_TRACE = "1": the trace log of the process (common/trace_log.h).
//     Read once, when the process starts.
// Standard output never depends on either.
#ifndef COMMON_DIAGNOSTICS_H_
#define COMMON_DIAGNOSTICS_H_

#include <string_view>

#include "common/output.h"

namespace common {

struct Diagnostics {
  bool debug = false;  // RULE_DEBUG was "1" when read
  bool trace = false;  // RULE_TRACE was "1" when the process started
  // Where debug and trace lines go (standard error); null writes nothing.
  OutputSink* sink = nullptr;
};

// Writes `line` (its line feed included) to the diagnostics' sink, in one
// write, when `diagnostics.debug` is on; nothing otherwise.
void WriteDebugLine(const Diagnostics& diagnostics, std::string_view line);

}  // namespace common

#endif  // COMMON_DIAGNOSTICS_H_
