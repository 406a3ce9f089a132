/*
 * Copies the C library's environ array into a Variables value.
 */
#include "common/process_environment.h"

#include <stdlib.h>

#include <cstring>
#include <string>

extern char** environ;

namespace common {

Variables ProcessEnvironment() {
  Variables variables;
  if (environ == nullptr) return variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Only the first '=' splits, so A=b=c gives A the value b=c.
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    std::string name(*entry, static_cast<size_t>(equals - *entry));
    // Set would replace, so this test keeps the first of duplicates.
    if (variables.Find(name) == nullptr) variables.Set(std::move(name), std::string(equals + 1));
  }
  return variables;
}

void RemoveFromProcessEnvironment(const char* name) { ::unsetenv(name); }

}  // namespace common
