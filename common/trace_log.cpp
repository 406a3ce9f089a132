#include "common/trace_log.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace common {
namespace {

long long MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::atomic<bool>& TraceSwitch() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void TurnTraceLogOn() { TraceSwitch().store(true, std::memory_order_relaxed); }

bool TraceEnabled() { return TraceSwitch().load(std::memory_order_relaxed); }

void WriteTraceLine(std::string_view step) {
  static const long long first = MonotonicMicroseconds();
  const long long now = MonotonicMicroseconds();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  char line[256];
  int length = std::snprintf(line, sizeof line, "trace %lld +%.3f faults %ld/%ld %.*s\n", now,
                             static_cast<double>(now - first) / 1000.0, usage.ru_minflt,
                             usage.ru_majflt, static_cast<int>(step.size()), step.data());
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  // One write, so that lines of several threads do not interleave.
  ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(length));
  (void)written;
}

}  // namespace common
