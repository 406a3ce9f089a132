/*
 * Step reads the clock and settles the shared origin, then TraceLine formats the line without
 * touching any state.
 */
#include "common/trace_log.h"

#include <cstdio>

namespace common {

void TraceLog::Step(std::string_view step) const {
  if (env_ == nullptr) return;
  const int64_t now = env_->MonotonicMicroseconds();
  int64_t first = kNoStepYet;
  // Only the first caller swaps out kNoStepYet; for later ones the failed exchange loads the
  // stored origin into `first`.
  if (first_.compare_exchange_strong(first, now, std::memory_order_relaxed)) first = now;
  const std::string line = TraceLine(now, first, env_->PageFaultsSoFar(), step);
  if (!line.empty()) env_->StandardError().Write(line);
}

std::string TraceLine(int64_t now, int64_t first, PageFaults faults, std::string_view step) {
  char line[256];
  int length =
      std::snprintf(line, sizeof line, "trace %lld +%.3f faults %ld/%ld %.*s\n",
                    static_cast<long long>(now), static_cast<double>(now - first) / 1000.0,
                    faults.minor, faults.major, static_cast<int>(step.size()), step.data());
  if (length <= 0) return std::string();
  // snprintf returns the uncut length: 300 becomes 255, leaving out the terminating null.
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  return std::string(line, static_cast<size_t>(length));
}

}  // namespace common
