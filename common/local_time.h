// The time stamp that starts the program's diagnostic lines, and the time
// zone it is in.
#ifndef COMMON_LOCAL_TIME_H_
#define COMMON_LOCAL_TIME_H_

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace common {

// `when` in the local time zone as "YYYY/MM/DD HH:MM:SS" (19 characters for
// years 1000 to 9999).
std::string LocalTimestamp(std::time_t when);

// The longest TZ value, and the most distinct ones, that UseTimeZone puts
// into the process environment; time zone names and paths are far shorter,
// and a function's log uses one or two.
inline constexpr size_t kMaxTimeZoneBytes = 256;
inline constexpr size_t kMaxTimeZones = 32;

// Makes `tz` (a value of the variable TZ) the local time zone of every
// LocalTimestamp from now on. The C library finds the local time zone
// nowhere but in TZ of the process environment, so this is the one variable
// of the function's that is written there: the runtime calls this when an
// invocation sets TZ. Each distinct value gets one entry of this function's
// own, kept for the life of the process, since another thread's getenv may
// still be reading an entry that was replaced: none is ever freed, and one
// set again is reused. A value holding a zero byte, one longer than
// kMaxTimeZoneBytes, or a new one beyond kMaxTimeZones distinct values is
// ignored (the log lines keep their zone), so the process's memory stays
// bounded however often TZ changes. Safe to call from several threads.
void UseTimeZone(std::string_view tz);

}  // namespace common

#endif  // COMMON_LOCAL_TIME_H_
