// The rule-evaluation event: decoding a payload and printing it back.
#include "rule/event.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace rule {
namespace {

// The parameters stand as b before a, so that the printed form can show they are sorted.
// Configuration is a string that itself holds JSON, and it must stay a string.
constexpr char kFullEvent[] = R"({
  "InvokingEvent": {
    "TriggerType": "ScheduledNotification",
    "ConfigurationItem": {
      "AccountId": 100012345678,
      "Region": "ap-guangzhou",
      "Zone": "ap-guangzhou-3",
      "Configuration": "{\"acl\":\"private\"}",
      "ResourceCreationTime": 1700000000000,
      "ResourceType": "QCS::COS::Bucket",
      "ResourceId": "examplebucket-1250000000",
      "ResourceStatus": "on",
      "ResourceName": "examplebucket",
      "Tags": [{"TagKey": "team", "TagValue": "storage"}],
      "CaptureTime": 1700000001000
    }
  },
  "RuleParameters": {"b": "1", "a": "2"},
  "ResultToken": "t-1",
  "OrderingTimestamp": 1700000002000
})";

// The expected output is compact, with struct fields in declaration order and map keys sorted: a
// precedes b although the payload has them the other way round. The inner quotes of Configuration
// are escaped again.
constexpr char kFullEventJson[] =
    R"({"InvokingEvent":{"TriggerType":"ScheduledNotification","ConfigurationItem":{)"
    R"("AccountId":100012345678,"Region":"ap-guangzhou","Zone":"ap-guangzhou-3",)"
    R"("Configuration":"{\"acl\":\"private\"}","ResourceCreationTime":1700000000000,)"
    R"("ResourceType":"QCS::COS::Bucket","ResourceId":"examplebucket-1250000000",)"
    R"("ResourceStatus":"on","ResourceName":"examplebucket",)"
    R"("Tags":[{"TagKey":"team","TagValue":"storage"}],"CaptureTime":1700000001000}},)"
    R"("RuleParameters":{"a":"2","b":"1"},"ResultToken":"t-1","OrderingTimestamp":1700000002000})";

// The same event with every key in lower case.
constexpr char kLowerCaseKeysEvent[] =
    R"({"invokingevent":{"triggertype":"ScheduledNotification","configurationitem":{)"
    R"("accountid":100012345678,"region":"ap-guangzhou","zone":"ap-guangzhou-3",)"
    R"("configuration":"{\"acl\":\"private\"}","resourcecreationtime":1700000000000,)"
    R"("resourcetype":"QCS::COS::Bucket","resourceid":"examplebucket-1250000000",)"
    R"("resourcestatus":"on","resourcename":"examplebucket",)"
    R"("tags":[{"tagkey":"team","tagvalue":"storage"}],"capturetime":1700000001000}},)"
    R"("ruleparameters":{"b":"1","a":"2"},"resulttoken":"t-1","orderingtimestamp":1700000002000})";

// Decodes into a fresh event and prints it, so that one comparison covers both directions. A
// decoding failure is recorded but does not stop the function, which then prints whatever the
// event holds; payloads meant to fail are therefore tested with Decode directly.
std::string DecodeAndEncode(const std::string& payload) {
  ClientContext event;
  const common::Status status = common::json::Decode(payload, &event);
  EXPECT_TRUE(status.ok()) << payload << ": " << status.message();
  return common::json::Encode(event);
}

// Keys match without regard to letter case, but printing uses the declared spelling, so both
// payloads must give the same text.
TEST(EventTest, FullEventPrintsBackInFieldOrderWhateverTheKeyCase) {
  for (const char* payload : {kFullEvent, kLowerCaseKeysEvent}) {
    EXPECT_EQ(DecodeAndEncode(payload), kFullEventJson) << payload;
  }
}

// Reads the members directly, because a round trip alone would not notice two fields swapped in
// the same way when decoding and when printing.
TEST(EventTest, FieldsTheRuleReads) {
  ClientContext event;
  ASSERT_TRUE(common::json::Decode(kFullEvent, &event).ok());
  // Both levels are optional, so they are checked before being dereferenced; ASSERT ends the test
  // here instead of reading an empty optional.
  ASSERT_TRUE(event.InvokingEvent && event.InvokingEvent->ConfigurationItem);
  const ConfigurationItem& item = *event.InvokingEvent->ConfigurationItem;
  EXPECT_EQ(item.Region, "ap-guangzhou");
  EXPECT_EQ(item.ResourceType, "QCS::COS::Bucket");
  EXPECT_EQ(item.ResourceId, "examplebucket-1250000000");
  EXPECT_EQ(event.ResultToken, "t-1");
}

// The payload and its exact printed form; the two differ wherever decoding fills in defaults or
// drops unknown keys.
struct PrintCase {
  const char* payload;
  const char* printed;
};

TEST(EventTest, PayloadsPrintAsDecoded) {
  const PrintCase cases[] = {
      {R"({"resulttoken":"t-1","Extra":5})",
       R"({"InvokingEvent":null,"RuleParameters":null,"ResultToken":"t-1","OrderingTimestamp":0})"},
      {"null",
       R"({"InvokingEvent":null,"RuleParameters":null,"ResultToken":"","OrderingTimestamp":0})"},
      {R"({"RuleParameters":{}})",
       R"({"InvokingEvent":null,"RuleParameters":{},"ResultToken":"","OrderingTimestamp":0})"},
      {R"({"RuleParameters":{"b":"1","a":"2","c":null}})",
       R"({"InvokingEvent":null,"RuleParameters":{"a":"2","b":"1","c":""},"ResultToken":"",)"
       R"("OrderingTimestamp":0})"},
      {R"({"ResultToken":"<b>&\"x\""})",
       R"({"InvokingEvent":null,"RuleParameters":null,"ResultToken":"\u003cb\u003e\u0026\"x\"",)"
       R"("OrderingTimestamp":0})"},
      {R"({"InvokingEvent":{}})",
       R"({"InvokingEvent":{"TriggerType":"","ConfigurationItem":null},"RuleParameters":null,)"
       R"("ResultToken":"","OrderingTimestamp":0})"},
      {R"({"InvokingEvent":{"Unknown":{"ConfigurationItem":1},"ConfigurationItem":{"Tags":[],)"
       R"("Region":null,"AccountId":-0,"Deeper":[{"x":1}]}},"x":[null]})",
       R"({"InvokingEvent":{"TriggerType":"","ConfigurationItem":{"AccountId":0,"Region":"",)"
       R"("Zone":"","Configuration":"","ResourceCreationTime":0,"ResourceType":"","ResourceId":"",)"
       R"("ResourceStatus":"","ResourceName":"","Tags":[],"CaptureTime":0}},"RuleParameters":null,)"
       R"("ResultToken":"","OrderingTimestamp":0})"},
      {R"({"InvokingEvent":{"ConfigurationItem":{"Tags":[null,{"tagkey":"k","Other":2}]}}})",
       R"({"InvokingEvent":{"TriggerType":"","ConfigurationItem":{"AccountId":0,"Region":"",)"
       R"("Zone":"","Configuration":"","ResourceCreationTime":0,"ResourceType":"","ResourceId":"",)"
       R"("ResourceStatus":"","ResourceName":"","Tags":[{"TagKey":"","TagValue":""},)"
       R"({"TagKey":"k","TagValue":""}],"CaptureTime":0}},"RuleParameters":null,)"
       R"("ResultToken":"","OrderingTimestamp":0})"},
  };
  for (const PrintCase& c : cases) EXPECT_EQ(DecodeAndEncode(c.payload), c.printed) << c.payload;
}

// The counterpart to the empty array above: "Tags":[] prints back as [], whereas a missing key
// prints null, so the two stay distinguishable after decoding.
TEST(EventTest, MissingTagsPrintNull) {
  const std::string printed =
      DecodeAndEncode(R"({"InvokingEvent":{"ConfigurationItem":{"ResourceId":"b"}}})");
  EXPECT_NE(printed.find(R"("Tags":null)"), std::string::npos) << printed;
}

// Only a part of the message is compared, so its remaining wording may change, but the kind has to
// match exactly.
struct FailureCase {
  const char* payload;
  const char* kind;
  const char* message_part;
};

// Type errors come from well-formed JSON that does not fit the event, and the messages name the
// path to the field. Integers must be written as integers: 1.0 and 1e3 are refused although their
// values are whole. Syntax errors cover empty and cut-off input, a second value after the first, a
// raw line feed inside a string and an unknown escape.
TEST(EventTest, BadPayloadsFail) {
  const FailureCase cases[] = {
      {R"({"InvokingEvent":{"ConfigurationItem":{"AccountId":"123"}}})", common::json::kTypeError,
       "cannot decode string into field InvokingEvent.ConfigurationItem.AccountId of type int64"},
      {R"({"InvokingEvent":{"ConfigurationItem":{"AccountId":1.0}}})", common::json::kTypeError,
       "number 1.0"},
      {R"({"InvokingEvent":{"ConfigurationItem":{"AccountId":1e3}}})", common::json::kTypeError,
       "number 1e3"},
      {R"({"InvokingEvent":{"ConfigurationItem":{"Region":5}}})", common::json::kTypeError,
       "ConfigurationItem.Region of type string"},
      {R"({"RuleParameters":{"a":1}})", common::json::kTypeError, "RuleParameters.a"},
      {R"({"InvokingEvent":{"ConfigurationItem":{"Tags":{}}}})", common::json::kTypeError,
       "Tags of type array"},
      {R"({"InvokingEvent":"x"})", common::json::kTypeError, "InvokingEvent of type object"},
      {"[]", common::json::kTypeError, "cannot decode array"},
      {"", common::json::kSyntaxError, common::json::kUnexpectedEnd},
      {R"({"ResultToken":"t-1")", common::json::kSyntaxError, common::json::kUnexpectedEnd},
      {R"({"ResultToken":"t-1"} {})", common::json::kSyntaxError, "after top-level value"},
      {"{\"ResultToken\":\"a\nb\"}", common::json::kSyntaxError, "in string literal"},
      {R"({"ResultToken":"\q"})", common::json::kSyntaxError, "in string escape code"},
  };
  for (const FailureCase& c : cases) {
    // A new event for each payload, so nothing decoded before one failure carries over into the
    // next case.
    ClientContext event;
    const common::Status status = common::json::Decode(c.payload, &event);
    EXPECT_EQ(status.kind(), c.kind) << c.payload;
    // Printing the whole message on failure shows the actual wording, which a bare comparison of
    // positions would hide.
    EXPECT_NE(status.message().find(c.message_part), std::string::npos)
        << c.payload << ": " << status.message();
  }
}

}  // namespace
}  // namespace rule
