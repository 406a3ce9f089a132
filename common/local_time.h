// The time stamp that starts the program's diagnostic lines.
#ifndef COMMON_LOCAL_TIME_H_
#define COMMON_LOCAL_TIME_H_

#include <ctime>
#include <string>

namespace common {

// `when` in the local time zone as "YYYY/MM/DD HH:MM:SS" (19 characters for
// years 1000 to 9999).
std::string LocalTimestamp(std::time_t when);

}  // namespace common

#endif  // COMMON_LOCAL_TIME_H_
