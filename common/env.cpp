/*
 * Reads and sets the process's environment variables, with unset and empty told apart only by
 * HasEnv.
 */
#include "common/env.h"

#include <cstdlib>

namespace common {

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool HasEnv(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

bool SetEnv(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos) {
    return false;
  }
  // An equal value returns before setenv, so pointers that getenv gave out earlier stay valid.
  if (const char* current = std::getenv(name.c_str()); current != nullptr && value == current) {
    return true;
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace common
