/*
 * Ends the storage query early enough to leave the report its share of the time.
 */
#include "rule/query_deadline.h"

#include <algorithm>

namespace rule {

common::Deadline QueryDeadline(common::Deadline deadline, common::DeadlineClock::time_point now) {
  // Past the deadline, half the remainder would be negative and move the deadline later.
  if (!deadline.has_value() || *deadline <= now) return deadline;
  // With 8 s left the reserve is 4 s; with 60 s it is 5 s.
  const common::DeadlineClock::duration reserve =
      std::min<common::DeadlineClock::duration>((*deadline - now) / 2, kReportReserve);
  return *deadline - reserve;
}

}  // namespace rule
