// Deadline helpers: a step's own limit meets the deadline it runs under.
#include "common/deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace common {
namespace {

using std::chrono::seconds;

TEST(DeadlineTest, EarlierOfTakesTheSoonerInstant) {
  const DeadlineClock::time_point now = DeadlineClock::now();
  // With no outer deadline the step's own limit stands alone.
  EXPECT_EQ(EarlierOf(std::nullopt, now + seconds(60)), now + seconds(60));
  EXPECT_EQ(EarlierOf(now + seconds(5), now + seconds(60)), now + seconds(5));
  EXPECT_EQ(EarlierOf(now + seconds(90), now + seconds(60)), now + seconds(60));
  // A deadline already in the past wins too, so the step gets no time at all instead of a fresh 60
  // seconds.
  EXPECT_EQ(EarlierOf(now - seconds(1), now + seconds(60)), now - seconds(1));
}

TEST(DeadlineTest, HasPassedAtItsInstantAndNeverWithoutOne) {
  const DeadlineClock::time_point now = DeadlineClock::now();
  EXPECT_FALSE(HasPassed(std::nullopt, now));
  EXPECT_FALSE(HasPassed(now + seconds(1), now));
  // The bound is inclusive: a deadline equal to `now` has passed, while one a second later has
  // not.
  EXPECT_TRUE(HasPassed(now, now));
  EXPECT_TRUE(HasPassed(now - seconds(1), now));
}

}  // namespace
}  // namespace common
