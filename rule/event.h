// The rule-evaluation event: the records that an invocation's JSON payload
// is decoded into and that the event log line prints back.
//
// JSON keys are the field names as written; fields are written in the order
// declared here, and an absent record, map or list is written as null.
#ifndef RULE_EVENT_H_
#define RULE_EVENT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace rule {

struct Tag {
  std::string TagKey;
  std::string TagValue;

  static const common::json::FieldTable<Tag>& JsonFields();
};

// The recorded configuration of the resource under evaluation. The rule
// reads Region, ResourceType and ResourceId; the time stamps are integers
// whose unit the rule never interprets.
struct ConfigurationItem {
  int64_t AccountId = 0;
  std::string Region;
  std::string Zone;
  std::string Configuration;
  int64_t ResourceCreationTime = 0;
  std::string ResourceType;
  std::string ResourceId;
  std::string ResourceStatus;
  std::string ResourceName;
  std::optional<std::vector<rule::Tag>> Tags;  // absent, or in document order
  int64_t CaptureTime = 0;

  static const common::json::FieldTable<ConfigurationItem>& JsonFields();
};

// What triggered the evaluation and the item evaluated.
struct InvokingEvent {
  std::string TriggerType;
  std::optional<rule::ConfigurationItem> ConfigurationItem;

  static const common::json::FieldTable<InvokingEvent>& JsonFields();
};

// The event handed to the handler. ResultToken identifies the evaluation run
// and goes back unchanged in the report.
struct ClientContext {
  std::optional<rule::InvokingEvent> InvokingEvent;
  std::optional<std::map<std::string, std::string>> RuleParameters;
  std::string ResultToken;
  int64_t OrderingTimestamp = 0;

  static const common::json::FieldTable<ClientContext>& JsonFields();
};

}  // namespace rule

#endif  // RULE_EVENT_H_
