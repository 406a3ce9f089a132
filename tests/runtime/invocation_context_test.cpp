// InvocationContext::deadline: the host's deadline as the steady-clock
// instant that bounds the storage query and the report.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "runtime/invocation_context.h"

namespace runtime {
namespace {

using common::DeadlineClock;
using std::chrono::seconds;

common::Deadline DeadlineOf(int64_t unix_seconds) {
  InvocationContext context(Instant{unix_seconds, 0});
  return context.deadline();
}

TEST(InvocationContextTest, FollowsTheHostsDeadlineOnTheSteadyClock) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const DeadlineClock::time_point before = DeadlineClock::now();

  common::Deadline ahead = DeadlineOf(now + 30);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_GT(*ahead, before + seconds(28));
  EXPECT_LT(*ahead, DeadlineClock::now() + seconds(31));

  // Passed, or long passed: now, so that every exchange fails at once.
  for (int64_t past : {now - 5, int64_t{1}, std::numeric_limits<int64_t>::min()}) {
    common::Deadline passed = DeadlineOf(past);
    ASSERT_TRUE(passed.has_value()) << past;
    EXPECT_LE(*passed, DeadlineClock::now()) << past;
  }

  // No deadline given, or one too far ahead to matter: none.
  EXPECT_FALSE(DeadlineOf(0).has_value());
  EXPECT_FALSE(DeadlineOf(now + 3 * 24 * 3600).has_value());
  EXPECT_FALSE(DeadlineOf(std::numeric_limits<int64_t>::max()).has_value());
}

TEST(InvocationContextTest, KeepsTheInstantAsSent) {
  InvocationContext context(NormalizeInstant(11, 500'000'000));
  EXPECT_EQ(context.deadline_instant().seconds, 11);
  EXPECT_EQ(context.deadline_instant().nanos, 500'000'000);
}

}  // namespace
}  // namespace runtime
