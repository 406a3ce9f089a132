// Variables: named texts, as an environment holds them. The function's
// variables travel as one such value, from the runtime that keeps them
// (runtime/function_environment.h) to the invocation that reads them once
// (rule/invocation.h), without passing through the process environment.
#ifndef COMMON_VARIABLES_H_
#define COMMON_VARIABLES_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace common {

class Variables {
 public:
  Variables() = default;

  // The value of `name`, or empty text when it is unset.
  std::string Get(std::string_view name) const;

  // The value of `name`, or null when it is unset (set to empty text is set).
  const std::string* Find(std::string_view name) const;

  // Sets `name` to `value`, replacing (and freeing) the value it had.
  void Set(std::string name, std::string value);

  // Unsets `name`; nothing when it is unset.
  void Remove(std::string_view name);

  // A lookup by name that reads this value, for readers that take a
  // function (Get; empty text when unset). This value must outlive it.
  std::function<std::string(const std::string&)> Lookup() const;

  size_t size() const { return values_.size(); }
  bool operator==(const Variables&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace common

#endif  // COMMON_VARIABLES_H_
