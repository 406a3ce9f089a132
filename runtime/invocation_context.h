// What an invocation hands to the handler besides its event: the invocation
// context, which carries the host's deadline and the function's variables.
#ifndef RUNTIME_INVOCATION_CONTEXT_H_
#define RUNTIME_INVOCATION_CONTEXT_H_

#include <chrono>
#include <cstdint>

#include "common/deadline.h"
#include "common/variables.h"

namespace runtime {

// An instant as seconds and nanoseconds after 1970-01-01 00:00:00 UTC, with
// nanos in [0, 999999999].
struct Instant {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// The instant `seconds` + `nanos` nanoseconds after the epoch, nanos outside
// [0, 999999999] carried into the seconds (saturating at the 64-bit range).
Instant NormalizeInstant(int64_t seconds, int64_t nanos);

// Handed to the handler for one invocation; it does not outlive it.
class InvocationContext {
 public:
  // Takes the host's deadline and places it on the steady clock at once,
  // and the function's variables (runtime/function_environment.h), which
  // must outlive the context: the handler reads them as they are when it
  // runs, the invocation's own Environment applied.
  InvocationContext(Instant deadline, const common::Variables& variables);
  // The same with no variables at all.
  explicit InvocationContext(Instant deadline);
  InvocationContext(const InvocationContext&) = delete;
  InvocationContext& operator=(const InvocationContext&) = delete;

  // The invocation's deadline on the steady clock, the form every exchange
  // of the invocation is bounded by. None when the host gave none (a zero
  // instant) or when it lay more than kFarDeadline ahead at construction; a
  // deadline already past then is the construction's instant, so that every
  // exchange fails at once.
  const common::Deadline& deadline() const { return deadline_; }
  static constexpr std::chrono::hours kFarDeadline{24};

  // The deadline as the host sent it.
  const Instant& deadline_instant() const { return instant_; }

  // The function's variables: those the process started with, every
  // invocation's Environment applied so far, this one's included.
  const common::Variables& variables() const { return variables_; }

 private:
  Instant instant_;
  common::Deadline deadline_;
  const common::Variables& variables_;
};

// `instant` on the system clock, clamped to the clock's range.
std::chrono::system_clock::time_point SystemTimeOf(const Instant& instant);

}  // namespace runtime

#endif  // RUNTIME_INVOCATION_CONTEXT_H_
