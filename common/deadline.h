// Deadline: the instant by which a piece of work must have ended, on the
// steady clock, so that a step of the wall clock neither cuts an exchange
// short nor stretches it. One invocation's deadline travels in this form
// from the invocation context to every HTTPS exchange it bounds.
#ifndef COMMON_DEADLINE_H_
#define COMMON_DEADLINE_H_

#include <chrono>
#include <optional>

namespace common {

// The clock every deadline is measured on.
using DeadlineClock = std::chrono::steady_clock;

// None means the work may take as long as it likes.
using Deadline = std::optional<DeadlineClock::time_point>;

// The earlier of `deadline` and `limit`: `limit` when there is no deadline.
// This is how a step's own time limit (now + limit) meets the deadline it
// runs under.
DeadlineClock::time_point EarlierOf(Deadline deadline, DeadlineClock::time_point limit);

// Whether `deadline` has come at `now`; none never comes.
bool HasPassed(Deadline deadline, DeadlineClock::time_point now = DeadlineClock::now());

}  // namespace common

#endif  // COMMON_DEADLINE_H_
