// The rule-evaluation event of one configuration item, as the tests of the
// handler and the report build it.
#ifndef TESTS_RULE_EVENT_OF_H_
#define TESTS_RULE_EVENT_OF_H_

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "rule/event.h"

namespace rule {

// An event for `item` with `parameters` and the result token "t-1".
inline ClientContext EventOf(ConfigurationItem item,
                             std::optional<std::map<std::string, std::string>> parameters = {}) {
  InvokingEvent invoking;
  invoking.ConfigurationItem = std::move(item);
  ClientContext event;
  event.InvokingEvent = std::move(invoking);
  event.RuleParameters = std::move(parameters);
  event.ResultToken = "t-1";
  return event;
}

}  // namespace rule

#endif  // TESTS_RULE_EVENT_OF_H_
