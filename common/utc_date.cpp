/*
 * Converts between Unix time and calendar texts by way of a count of whole days since 1970-01-01.
 * UtcDate and UtcTimestamp both take their date from UtcDayNumber, and ParseUtcDate goes the other
 * way, from text to day count.
 */
#include "common/utc_date.h"

#include <chrono>
#include <cstdio>

namespace common {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The value of `count` ASCII digits at `text`; none when one is not a digit.
std::optional<int> Digits(std::string_view text, size_t at, size_t count) {
  // Does no bounds check: the caller must ensure that `text` reaches at + count.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string UtcDate(int64_t unix_seconds) {
  const sys_days day{days{UtcDayNumber(unix_seconds)}};
  const std::chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string UtcTimestamp(int64_t unix_milliseconds) {
  const std::chrono::sys_time<std::chrono::milliseconds> instant{
      std::chrono::milliseconds{unix_milliseconds}};
  // Floor, not truncation, keeps the time of day non-negative before 1970: -1 ms falls on day -1
  // at 23:59:59.999.
  const sys_days day = std::chrono::floor<days>(instant);
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> time{instant - day};
  char text[48];
  std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03dZ",
                UtcDate(day.time_since_epoch().count() * 86400).c_str(),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

int64_t UtcDayNumber(int64_t unix_seconds) {
  const std::chrono::sys_seconds instant{std::chrono::seconds{unix_seconds}};
  // Rounds down for negative times too: -1 gives day -1, where plain division by 86400 would give
  // 0.
  return std::chrono::floor<days>(instant).time_since_epoch().count();
}

std::optional<int64_t> ParseUtcDate(std::string_view text) {
  // The length test comes first, as the indexing here and in Digits relies on it.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> year = Digits(text, 0, 4);
  const std::optional<int> month = Digits(text, 5, 2);
  const std::optional<int> day = Digits(text, 8, 2);
  // Year 0 needs its own test because chrono counts it as valid.
  if (!year || !month || !day || *year == 0) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Digits lets through month 13 or day 00; this rejects them before the conversion to days.
  // 1970-01-02 gives 1.
  if (!date.ok()) return std::nullopt;
  return sys_days{date}.time_since_epoch().count();
}

}  // namespace common
