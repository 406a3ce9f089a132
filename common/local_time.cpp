#include "common/local_time.h"

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace common {

std::string LocalTimestamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

namespace {

std::mutex& TimeZoneMutex() {
  static std::mutex mutex;
  return mutex;
}

// The "TZ=..." entry that UseTimeZone last put into the process environment,
// which holds a pointer to it (putenv); null before the first.
std::string*& OwnTimeZoneEntry() {
  static std::string* entry = nullptr;
  return entry;
}

}  // namespace

void UseTimeZone(std::string_view tz) {
  if (tz.find('\0') != std::string_view::npos) return;
  std::lock_guard<std::mutex> lock(TimeZoneMutex());
  if (const char* current = ::getenv("TZ"); current != nullptr && tz == current) return;
  // setenv would copy the value and keep every copy for the life of the
  // process; an entry of our own can be freed once it is replaced.
  auto entry = std::make_unique<std::string>("TZ=");
  entry->append(tz);
  if (::putenv(entry->data()) != 0) return;
  // localtime_r reads TZ once, at its first use: tzset has it read again.
  // The C library reads TZ only under the lock that tzset takes, so once
  // tzset has returned no one holds the entry replaced.
  ::tzset();
  delete OwnTimeZoneEntry();
  OwnTimeZoneEntry() = entry.release();
}

}  // namespace common
