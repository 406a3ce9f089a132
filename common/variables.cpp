/*
 * A map with unique names, in which Find tells unset from empty and Get, built on it, does not.
 */
#include "common/variables.h"

#include <utility>

namespace common {

std::string Variables::Get(std::string_view name) const {
  const std::string* value = Find(name);
  return value == nullptr ? std::string() : *value;
}

const std::string* Variables::Find(std::string_view name) const {
  // The map's transparent std::less<> allows searching by string_view without building a string.
  auto found = values_.find(name);
  return found == values_.end() ? nullptr : &found->second;
}

void Variables::Set(std::string name, std::string value) {
  values_.insert_or_assign(std::move(name), std::move(value));
}

void Variables::Remove(std::string_view name) {
  auto found = values_.find(name);
  if (found != values_.end()) values_.erase(found);
}

std::function<std::string(const std::string&)> Variables::Lookup() const {
  // Captures the pointer, not a copy, so later Set calls show.
  return [this](const std::string& name) { return Get(name); };
}

}  // namespace common
