// The trace log: time stamps of the steps of a process's work, for finding
// where a cold start spends its time. The process has one, in its Env
// (Env::Trace): on when RULE_TRACE was "1" in the environment the process
// started with, off otherwise, when a step costs one test. RULE_DEBUG's
// lines are elsewhere (common/diagnostics.h).
//
// When on, each step writes one line through the Env's standard error:
//   trace <monotonic us> +<ms since the first step> faults <minor>/<major> <step>
// The monotonic time (CLOCK_MONOTONIC) lets a caller that noted when it
// spawned the process line the steps up with the spawn; the page faults are
// the process's counts so far (getrusage). Both come from the Env.
#ifndef COMMON_TRACE_LOG_H_
#define COMMON_TRACE_LOG_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/env.h"

namespace common {

class TraceLog {
 public:
  // A log that is off: steps write nothing.
  TraceLog() = default;
  // A log that is on: each step is timed and counted by `env` and written to
  // its standard error. `env` must outlive the log.
  explicit TraceLog(const Env& env) : env_(&env) {}
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  bool on() const { return env_ != nullptr; }

  // Writes the line of `step`, in one write, when the log is on. Safe to
  // call from several threads; the first step's time is the origin of the
  // "+ms" of every line.
  void Step(std::string_view step) const;

 private:
  static constexpr int64_t kNoStepYet = std::numeric_limits<int64_t>::min();

  const Env* env_ = nullptr;
  mutable std::atomic<int64_t> first_{kNoStepYet};
};

// The line of `step` taken at `now` microseconds, the first step having been
// at `first`, with `faults` so far; a line feed ends it. A line longer than
// 255 bytes is cut there, its line feed with it.
std::string TraceLine(int64_t now, int64_t first, PageFaults faults, std::string_view step);

}  // namespace common

#endif  // COMMON_TRACE_LOG_H_
