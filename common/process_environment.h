// The variables of the process environment, read and written through one
// place: main's Env reads them through it (rule/machine_env.h), and the
// runtime reads its port and applies an invocation's. Nothing else reads the
// environment.
#ifndef COMMON_PROCESS_ENVIRONMENT_H_
#define COMMON_PROCESS_ENVIRONMENT_H_

#include <string>

namespace common {

// The value of the variable `name`, or empty text when it is unset.
std::string GetEnv(const std::string& name);

// Sets `name` to `value`, overwriting. Refuses (returns false, changes
// nothing) a name that is empty or holds '=' or a zero byte, and a value that
// holds a zero byte. A variable that already has `value` is left as it is:
// the C library keeps every string it has set for the life of the process,
// so setting an unchanged value again would cost its size each time.
bool SetEnv(const std::string& name, const std::string& value);

}  // namespace common

#endif  // COMMON_PROCESS_ENVIRONMENT_H_
