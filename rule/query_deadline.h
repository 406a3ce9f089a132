// The share of an invocation's time that the encryption check may spend, so
// that the report always keeps time of its own.
#ifndef RULE_QUERY_DEADLINE_H_
#define RULE_QUERY_DEADLINE_H_

#include <chrono>

#include "common/deadline.h"

namespace rule {

// What the storage query may spend of an invocation that ends at
// `deadline`: all of it but the report's share, half of what is left at
// `now` and at most kReportReserve, so that a store that never answers still
// leaves time to report the bucket NON_COMPLIANT. None stays none.
inline constexpr std::chrono::seconds kReportReserve{5};
common::Deadline QueryDeadline(common::Deadline deadline, common::DeadlineClock::time_point now);

}  // namespace rule

#endif  // RULE_QUERY_DEADLINE_H_
