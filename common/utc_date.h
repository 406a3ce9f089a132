// Calendar dates in UTC, as the rule's texts and parameters write them
// ("YYYY-MM-DD"), whatever the local time zone: dates of signatures, of a
// key's scheduled deletion and of an exemption's end.
#ifndef COMMON_UTC_DATE_H_
#define COMMON_UTC_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// "YYYY-MM-DD", the UTC calendar date of `unix_seconds`.
std::string UtcDate(int64_t unix_seconds);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (RFC 3339, UTC, milliseconds) of the instant
// `unix_milliseconds`.
std::string UtcTimestamp(int64_t unix_milliseconds);

// The day of `unix_seconds` in UTC, counted in days since 1970-01-01.
int64_t UtcDayNumber(int64_t unix_seconds);

// The day that `text` names, in days since 1970-01-01, when it is exactly
// four digits, "-", two digits, "-", two digits and a valid date of the
// proleptic Gregorian calendar ("2027-02-30" is not; nor is a year 0000);
// none otherwise.
std::optional<int64_t> ParseUtcDate(std::string_view text);

}  // namespace common

#endif  // COMMON_UTC_DATE_H_
