#include "common/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace common {
namespace {

TEST(LocalTimeTest, StampIsTheLocalTimeWithZeroPaddedFields) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(LocalTimestamp(0), "1970/01/01 00:00:00");
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 22:16:40");
  ::setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  ::tzset();
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/15 06:16:40");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace common
