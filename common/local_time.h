// The time stamp that starts the program's diagnostic lines, and the time
// zone it is in.
#ifndef COMMON_LOCAL_TIME_H_
#define COMMON_LOCAL_TIME_H_

#include <ctime>
#include <string>
#include <string_view>

namespace common {

// `when` in the local time zone as "YYYY/MM/DD HH:MM:SS" (19 characters for
// years 1000 to 9999).
std::string LocalTimestamp(std::time_t when);

// Makes `tz` (a value of the variable TZ) the local time zone of every
// LocalTimestamp from now on. The C library finds the local time zone
// nowhere but in TZ of the process environment, so this is the one variable
// of the function's that is written there: the runtime calls this when an
// invocation sets TZ. Nothing is written when TZ already has this value; a
// value holding a zero byte is ignored. The entry this replaces, when it was
// this function's own, is freed: the process's memory stays flat however
// often TZ changes. Safe to call from several threads.
void UseTimeZone(std::string_view tz);

}  // namespace common

#endif  // COMMON_LOCAL_TIME_H_
