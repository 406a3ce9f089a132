/*
 * Turns the host's wall-clock deadline into one on the steady clock, fixed when the context is
 * constructed. Later changes to the system clock therefore do not move it. The helpers clamp
 * out-of-range instants instead of letting the arithmetic overflow.
 */
#include "runtime/invocation_context.h"

#include <limits>

namespace runtime {

Instant NormalizeInstant(int64_t seconds, int64_t nanos) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  int64_t carry = nanos / kNanosPerSecond;
  int64_t rest = nanos % kNanosPerSecond;
  // Division truncates towards zero, so negative nanos leave a negative rest. For 5 seconds and -1
  // nanos, carry goes from 0 to -1 and rest becomes 999,999,999, giving 4 seconds.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  int64_t total;
  if (__builtin_add_overflow(seconds, carry, &total)) {
    return carry > 0 ? Instant{std::numeric_limits<int64_t>::max(), kNanosPerSecond - 1}
                     : Instant{std::numeric_limits<int64_t>::min(), 0};
  }
  return Instant{total, rest};
}

std::chrono::system_clock::time_point SystemTimeOf(const Instant& instant) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  // One second below the largest whole count, so that adding nanos under a second cannot overflow
  // 64 bits.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (instant.seconds > kLimit) return system_clock::time_point::max();
  if (instant.seconds < -kLimit) return system_clock::time_point::min();
  nanoseconds since_epoch(instant.seconds * 1'000'000'000 + instant.nanos);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

namespace {

// The context keeps a reference, so the empty set must outlive every context; it is never
// destroyed, not even at exit.
const common::Variables& NoVariables() {
  static const common::Variables* const none = new common::Variables();
  return *none;
}

// The host's deadline moved onto the steady clock: the time left on the
// system clock, added to the steady clock's now.
common::Deadline SteadyDeadlineOf(const Instant& instant) {
  if (instant.seconds == 0 && instant.nanos == 0) return std::nullopt;
  const common::DeadlineClock::time_point now = common::DeadlineClock::now();
  if (instant.seconds < 0) return now;  // long past (and kept from overflowing below)
  const auto remaining = SystemTimeOf(instant) - std::chrono::system_clock::now();
  // Exactly 24 hours is still kept as a deadline.
  if (remaining > InvocationContext::kFarDeadline) return std::nullopt;
  if (remaining <= remaining.zero()) return now;
  return now + std::chrono::duration_cast<common::DeadlineClock::duration>(remaining);
}

}  // namespace

InvocationContext::InvocationContext(Instant deadline, const common::Variables& variables)
    : instant_(deadline), deadline_(SteadyDeadlineOf(deadline)), variables_(variables) {}

InvocationContext::InvocationContext(Instant deadline)
    : InvocationContext(deadline, NoVariables()) {}

}  // namespace runtime
