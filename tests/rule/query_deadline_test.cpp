// QueryDeadline: the share of the invocation's deadline that the storage
// query may spend, leaving the rest to the report.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "rule/query_deadline.h"

namespace rule {
namespace {

using common::DeadlineClock;
using std::chrono::seconds;

// The query leaves the report its share: half of what is left, at most
// kReportReserve; a deadline already past, or none, is passed on as it is.
TEST(QueryDeadlineTest, KeepsTimeForTheReport) {
  const DeadlineClock::time_point now = DeadlineClock::now();
  struct Case {
    std::optional<DeadlineClock::duration> left;   // invocation deadline - now
    std::optional<DeadlineClock::duration> query;  // query deadline - now
  } cases[] = {
      {seconds(3), std::chrono::milliseconds(1500)},
      {seconds(10), seconds(5)},
      {seconds(60), seconds(55)},
      {seconds(0), seconds(0)},
      {-seconds(1), -seconds(1)},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    common::Deadline deadline;
    if (c.left) deadline = now + *c.left;
    common::Deadline query = QueryDeadline(deadline, now);
    ASSERT_EQ(query.has_value(), c.query.has_value());
    if (query) EXPECT_EQ(*query - now, *c.query);
  }
}

}  // namespace
}  // namespace rule
