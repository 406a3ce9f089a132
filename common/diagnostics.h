// Diagnostics: the two switches of the rule's diagnostics on standard error,
// read once and passed on as one value, so that no step reads the
// environment for them on its own:
//   RULE_DEBUG = "1": the debug lines of an invocation (why a bucket is
//     NON_COMPLIANT, rule parameters not read, the Config client's debug log
//     in cloudapi/debug_log.h). Read at every invocation: the host may set
//     it in an invocation's environment.
//   RULE_TRACE = "1": the trace log of the process (common/trace_log.h).
//     Read once per process, at its first trace step.
// Standard output never depends on either.
#ifndef COMMON_DIAGNOSTICS_H_
#define COMMON_DIAGNOSTICS_H_

#include <string_view>

namespace common {

struct Diagnostics {
  bool debug = false;  // RULE_DEBUG was "1" when read
  bool trace = false;  // RULE_TRACE was "1" when the process first read it
};

// Reads RULE_DEBUG from the environment now, and RULE_TRACE as the process
// read it (TraceEnabled). Call it once per invocation, after the host's
// environment has been applied.
Diagnostics ReadDiagnostics();

// Writes `line` (its line feed included) to standard error in one write, so
// that it never interleaves with other output, when `diagnostics.debug` is
// on; nothing otherwise.
void WriteDebugLine(const Diagnostics& diagnostics, std::string_view line);

}  // namespace common

#endif  // COMMON_DIAGNOSTICS_H_
