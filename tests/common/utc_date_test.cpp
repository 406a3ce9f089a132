/*
 * Checks conversions between Unix time, day numbers counted from 1970-01-01 and their texts,
 * before the epoch as well as after it, and that malformed or impossible dates give no value.
 */
#include "common/utc_date.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(UtcDateTest, DaysAndTheirTexts) {
  struct Case {
    int64_t seconds;
    const char* date;
    // Seconds divided by 86400, rounded down: 1700006400 is exactly 19676 days, the second before
    // it is still day 19675, and -1 is day -1, not 0.
    int64_t day;
  } cases[] = {{0, "1970-01-01", 0},
               {-1, "1969-12-31", -1},
               {1700006399, "2023-11-14", 19675},
               {1700006400, "2023-11-15", 19676},
               {951782400, "2000-02-29", 11016},
               {1799539200, "2027-01-10", 20828}};
  for (const Case& c : cases) {
    EXPECT_EQ(UtcDate(c.seconds), c.date) << c.seconds;
    EXPECT_EQ(UtcDayNumber(c.seconds), c.day) << c.seconds;
    EXPECT_EQ(ParseUtcDate(c.date), c.day) << c.date;
  }
}

TEST(UtcDateTest, TimestampsWithMilliseconds) {
  EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimestamp(1797598907123), "2026-12-18T13:01:47.123Z");
  EXPECT_EQ(UtcTimestamp(-1), "1969-12-31T23:59:59.999Z");
}

TEST(UtcDateTest, OnlyExactValidDatesParse) {
  for (const char* text : {"2027-02-30", "2026-02-29", "2027-13-01", "2027-00-10", "2027-01-00",
                           "0000-01-01", "2027-1-10", "2027/01/10", " 2027-01-10", "2027-01-10 ",
                           "20270110", "forever", "", "2027-01-1x", "+027-01-10"}) {
    EXPECT_EQ(ParseUtcDate(text), std::nullopt) << text;
  }
  // 2028 is a leap year, so February 29 parses and directly precedes March 1.
  EXPECT_EQ(ParseUtcDate("2028-02-29"), ParseUtcDate("2028-03-01").value() - 1);
}

}  // namespace
}  // namespace common
