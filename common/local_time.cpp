#include "common/local_time.h"

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <map>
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

// The "TZ=..." entries that UseTimeZone has put into the process
// environment, by value. Never destroyed: the environment points into them.
std::map<std::string, std::string, std::less<>>& OwnTimeZoneEntries() {
  static auto* entries = new std::map<std::string, std::string, std::less<>>();
  return *entries;
}

}  // namespace

void UseTimeZone(std::string_view tz) {
  if (tz.find('\0') != std::string_view::npos || tz.size() > kMaxTimeZoneBytes) return;
  std::lock_guard<std::mutex> lock(TimeZoneMutex());
  if (const char* current = ::getenv("TZ"); current != nullptr && tz == current) return;
  // setenv would copy the value and keep every copy for the life of the
  // process: a host that changes TZ at every invocation would grow it for
  // ever. An entry of our own per distinct value bounds that, and is never
  // freed, since another thread's getenv may be reading the one replaced.
  auto& entries = OwnTimeZoneEntries();
  auto entry = entries.find(tz);
  if (entry == entries.end()) {
    if (entries.size() >= kMaxTimeZones) return;
    entry = entries.emplace(std::string(tz), "TZ=" + std::string(tz)).first;
  }
  if (::putenv(entry->second.data()) != 0) return;
  // localtime_r reads TZ once, at its first use: tzset has it read again.
  ::tzset();
}

}  // namespace common
