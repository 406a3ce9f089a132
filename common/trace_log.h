// The trace log: timestamps of the steps of a process's work, for finding
// where a cold start spends its time. Off until main turns it on, when
// RULE_TRACE is "1" in the environment the process started with
// (common::Env::trace); a step then costs one test of a flag. RULE_DEBUG's lines are elsewhere
// (common/diagnostics.h).
//
// When on, each step writes one line to standard error:
//   trace <monotonic us> +<ms since the first step> faults <minor>/<major> <step>
// The monotonic time (CLOCK_MONOTONIC) lets a caller that noted when it
// spawned the process line the steps up with the spawn; the page faults are
// the process's counts so far (getrusage).
#ifndef COMMON_TRACE_LOG_H_
#define COMMON_TRACE_LOG_H_

#include <string_view>

namespace common {

// Turns the trace log on for the rest of the process; main calls it first
// thing when the trace switch is on.
void TurnTraceLogOn();

// Whether the trace log is on.
bool TraceEnabled();

// Writes the line of `step`, whether or not tracing is on.
void WriteTraceLine(std::string_view step);

// Writes the line of `step` when tracing is on.
inline void TraceStep(std::string_view step) {
  if (TraceEnabled()) WriteTraceLine(step);
}

}  // namespace common

#endif  // COMMON_TRACE_LOG_H_
