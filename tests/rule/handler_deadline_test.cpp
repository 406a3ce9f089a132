// InvocationDeadline: the host's deadline as the instant that bounds the
// storage query and the report.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "rule/handler.h"
#include "runtime/function_context.h"

namespace rule {
namespace {

using common::http::Clock;
using std::chrono::seconds;

std::optional<Clock::time_point> DeadlineOf(int64_t unix_seconds) {
  runtime::InvocationContext context(runtime::Instant{unix_seconds, 0});
  return InvocationDeadline(context);
}

TEST(InvocationDeadlineTest, FollowsTheHostsDeadlineOnTheSteadyClock) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const Clock::time_point before = Clock::now();

  std::optional<Clock::time_point> ahead = DeadlineOf(now + 30);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_GT(*ahead, before + seconds(28));
  EXPECT_LT(*ahead, Clock::now() + seconds(31));

  // Passed, or long passed: now, so that every exchange fails at once.
  for (int64_t past : {now - 5, int64_t{1}, std::numeric_limits<int64_t>::min()}) {
    std::optional<Clock::time_point> passed = DeadlineOf(past);
    ASSERT_TRUE(passed.has_value()) << past;
    EXPECT_LE(*passed, Clock::now()) << past;
  }

  // No deadline given, or one too far ahead to matter: none.
  EXPECT_FALSE(DeadlineOf(0).has_value());
  EXPECT_FALSE(DeadlineOf(now + 3 * 24 * 3600).has_value());
  EXPECT_FALSE(DeadlineOf(std::numeric_limits<int64_t>::max()).has_value());
}

// The query leaves the report its share: half of what is left, at most
// kReportReserve; a deadline already past, or none, is passed on as it is.
TEST(QueryDeadlineTest, KeepsTimeForTheReport) {
  const Clock::time_point now = Clock::now();
  struct Case {
    std::optional<Clock::duration> left;  // invocation deadline - now
    std::optional<Clock::duration> query;  // query deadline - now
  } cases[] = {
      {seconds(3), std::chrono::milliseconds(1500)},
      {seconds(10), seconds(5)},
      {seconds(60), seconds(55)},
      {seconds(0), seconds(0)},
      {-seconds(1), -seconds(1)},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Clock::time_point> deadline;
    if (c.left) deadline = now + *c.left;
    std::optional<Clock::time_point> query = QueryDeadline(deadline, now);
    ASSERT_EQ(query.has_value(), c.query.has_value());
    if (query) EXPECT_EQ(*query - now, *c.query);
  }
}

}  // namespace
}  // namespace rule
