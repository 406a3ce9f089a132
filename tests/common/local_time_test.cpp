#include "common/local_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace common {
namespace {

TEST(LocalTimeTest, StampIsTheLocalTimeWithZeroPaddedFields) {
  UseTimeZone("UTC");
  EXPECT_EQ(LocalTimestamp(0), "1970/01/01 00:00:00");
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 22:16:40");
  UseTimeZone("UTC-8");  // eight hours east of UTC
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/15 06:16:40");
}

// Every change takes effect at once, the same value again changes nothing,
// and a value that no environment could hold is ignored.
TEST(LocalTimeTest, TimeZoneFollowsEveryChange) {
  UseTimeZone("UTC");
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 22:16:40");
  for (int round = 0; round < 3; ++round) {
    UseTimeZone("UTC+2");
    UseTimeZone("UTC+2");
    EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 20:16:40");
    UseTimeZone("UTC-1");
    EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 23:16:40");
  }
  UseTimeZone(std::string_view("UTC\0-8", 6));
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 23:16:40");
  UseTimeZone("UTC-8" + std::string(kMaxTimeZoneBytes, ' '));
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 23:16:40");
  UseTimeZone("UTC");
}

// Entries are never freed (another thread may read one replaced), so new
// values stop being taken past a bound; values seen before are taken again.
TEST(LocalTimeTest, DistinctZonesAreBounded) {
  UseTimeZone("UTC");
  UseTimeZone("UTC+2");
  for (size_t i = 0; i < kMaxTimeZones + 8; ++i) {
    UseTimeZone("UTC+0" + std::string(i, ' '));  // trailing blanks: the same zone, a new value
  }
  UseTimeZone("UTC-9");  // not seen before
  const std::string after_bound = LocalTimestamp(1700000200);
  UseTimeZone("UTC");
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 22:16:40");
  UseTimeZone("UTC+2");
  EXPECT_EQ(LocalTimestamp(1700000200), "2023/11/14 20:16:40");
  // UTC-9 came after the bound: it was not taken.
  EXPECT_NE(after_bound, "2023/11/15 07:16:40");
  UseTimeZone("UTC");
}

}  // namespace
}  // namespace common
