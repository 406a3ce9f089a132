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

}  // namespace
}  // namespace rule
