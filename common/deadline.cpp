/*
 * Applies an optional deadline, treating none as unbounded.
 */
#include "common/deadline.h"

#include <algorithm>

namespace common {

DeadlineClock::time_point EarlierOf(Deadline deadline, DeadlineClock::time_point limit) {
  return deadline.has_value() ? std::min(*deadline, limit) : limit;
}

bool HasPassed(Deadline deadline, DeadlineClock::time_point now) {
  // An instant equal to the deadline already counts as passed.
  return deadline.has_value() && now >= *deadline;
}

}  // namespace common
