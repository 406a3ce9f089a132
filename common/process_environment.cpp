#include "common/process_environment.h"

#include <cstdlib>

namespace common {

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

bool SetEnv(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos) {
    return false;
  }
  if (const char* current = std::getenv(name.c_str()); current != nullptr && value == current) {
    return true;
  }
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace common
