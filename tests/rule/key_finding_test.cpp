// Judging the key service's answer about a key against the requirements.
#include "rule/key_finding.h"

#include <gtest/gtest.h>

#include "cloudapi/api_error.h"
#include "common/json/json.h"

namespace rule {
namespace {

// Turns a JSON text into the result JudgeKeyReply takes. The return type converts from either
// side: a failed Decode returns its status, a good one the filled output. FailuresToConfirmFail
// uses the failed side to get a genuine decoder message.
common::Result<cloudapi::DescribeKeyOutput> Reply(std::string_view json) {
  cloudapi::DescribeKeyOutput output;
  common::Status decoded = common::json::Decode(json, &output);
  if (!decoded.ok()) return decoded;
  return output;
}

// The two raw literals join into one JSON document. It meets all three requirement sets used
// below, so the first three rows differ only in what is asked, and with it in what the shown text
// mentions.
constexpr char kEnabledUserRotating[] =
    R"({"Response":{"KeyMetadata":{"KeyId":"key-1","KeyState":"Enabled","Owner":"user",)"
    R"("KeyRotationEnabled":true,"DeletionDate":0},"RequestId":"r"}})";

TEST(KeyFindingTest, StatesOwnersAndRotationAgainstTheRequirements) {
  // The values are positional: state, then customer ownership, then rotation. Reordering the
  // members of KeyRequirements would still compile here but would change what each row asks.
  const KeyRequirements enabled{true, false, false};
  const KeyRequirements customer{true, true, false};
  const KeyRequirements rotating{true, false, true};
  struct Case {
    const char* name;
    std::string reply;
    KeyRequirements requirements;
    bool passes;
    const char* shown;
  };
  // The shown text starts with the state as the reply spells it and adds owner or rotation only
  // when required. A deletion date appears as a UTC day: 1799539200 is 20828 days of 86400 seconds
  // after 1970-01-01, which is 2027-01-10, while 0 counts as no date. An absent owner or rotation
  // flag fails the requirement that asks for it, and "enabled" is not "Enabled".
  const Case cases[] = {
      {"enabled", kEnabledUserRotating, enabled, true, "key Enabled"},
      {"enabled, customer managed", kEnabledUserRotating, customer, true,
       "key Enabled, owner user"},
      {"enabled, rotating", kEnabledUserRotating, rotating, true, "key Enabled, rotation on"},
      {"disabled", R"({"Response":{"KeyMetadata":{"KeyState":"Disabled"}}})", enabled, false,
       "key Disabled"},
      {"pending deletion with a date",
       R"({"Response":{"KeyMetadata":{"KeyState":"PendingDelete","DeletionDate":1799539200}}})",
       enabled, false, "key PendingDelete, deletion 2027-01-10"},
      {"pending deletion without a date",
       R"({"Response":{"KeyMetadata":{"KeyState":"PendingDelete","DeletionDate":0}}})", enabled,
       false, "key PendingDelete"},
      {"pending import", R"({"Response":{"KeyMetadata":{"KeyState":"PendingImport"}}})", enabled,
       false, "key PendingImport"},
      {"archived", R"({"Response":{"KeyMetadata":{"KeyState":"Archived"}}})", enabled, false,
       "key Archived"},
      {"a cloud product's key",
       R"({"Response":{"KeyMetadata":{"KeyState":"Enabled","Owner":"cloud_product"}}})", customer,
       false, "key Enabled, owner cloud_product"},
      {"a cloud product's key when ownership is not asked",
       R"({"Response":{"KeyMetadata":{"KeyState":"Enabled","Owner":"cloud_product"}}})", enabled,
       true, "key Enabled"},
      {"no owner", R"({"Response":{"KeyMetadata":{"KeyState":"Enabled"}}})", customer, false,
       "key Enabled, owner (none)"},
      {"rotation off",
       R"({"Response":{"KeyMetadata":{"KeyState":"Enabled","KeyRotationEnabled":false}}})",
       rotating, false, "key Enabled, rotation off"},
      {"rotation unknown", R"({"Response":{"KeyMetadata":{"KeyState":"Enabled"}}})", rotating,
       false, "key Enabled, rotation off"},
      {"no state", R"({"Response":{"KeyMetadata":{"KeyId":"key-1"}}})", enabled, false,
       "key state not confirmed: the reply holds no KeyState"},
      {"no metadata", R"({"Response":{"RequestId":"r"}})", enabled, false,
       "key state not confirmed: the reply holds no KeyMetadata"},
      {"a state in another letter case", R"({"Response":{"KeyMetadata":{"KeyState":"enabled"}}})",
       enabled, false, "key enabled"},
  };
  for (const Case& c : cases) {
    // The key id is passed separately because most of these replies carry no KeyId.
    const KeyFinding finding = JudgeKeyReply("key-1", Reply(c.reply), c.requirements);
    EXPECT_EQ(finding.passes, c.passes) << c.name;
    EXPECT_EQ(finding.shown, c.shown) << c.name;
    // A reason is present exactly when the key fails, so a passing finding must leave it empty.
    EXPECT_EQ(finding.reason.empty(), c.passes) << c.name;
  }
}

TEST(KeyFindingTest, FailuresToConfirmFail) {
  const KeyRequirements enabled{true, false, false};
  struct Case {
    const char* name;
    common::Status failure;
    const char* shown;
  };
  // Only the error code reaches the shown text; the service's message stays out of it. CmkNotFound
  // gets a wording of its own, and the other codes read as "not confirmed". The wrong-type row
  // embeds the message of a real failed decode, where KeyState is a number, to show that this long
  // text is left out too.
  const Case cases[] = {
      {"a key of another account",
       cloudapi::ApiErrorStatus({"ResourceUnavailable.CmkNotFound", "The key is not found", "r"}),
       "key not found in this account: ResourceUnavailable.CmkNotFound"},
      {"throttled", cloudapi::ApiErrorStatus({"RequestLimitExceeded", "slow", "r"}),
       "key state not confirmed: RequestLimitExceeded"},
      {"403",
       cloudapi::ApiErrorStatus({"ClientError.HttpStatusCodeError",
                                 "Request fail with http status code: 403 Forbidden", ""}),
       "key state not confirmed: ClientError.HttpStatusCodeError"},
      {"a field of the wrong type",
       cloudapi::ApiErrorStatus(
           {"ClientError.ParseJsonError",
            "Fail to parse json content: {...}, because: " +
                Reply(R"({"Response":{"KeyMetadata":{"KeyState":1}}})").status().message(),
            ""}),
       "key state not confirmed: ClientError.ParseJsonError"},
      {"the client's own failure",
       common::Status::Error(cloudapi::kApiClientFailure, "random source failed"),
       "key state not confirmed: ApiClientFailure"},
  };
  for (const Case& c : cases) {
    // The status converts to a failed result, so no output exists and the finding must come from
    // the error alone.
    const KeyFinding finding = JudgeKeyReply("key-1", c.failure, enabled);
    EXPECT_FALSE(finding.passes) << c.name;
    EXPECT_EQ(finding.shown, c.shown) << c.name;
    // The reason is searched for the key's name only, and is printed itself on failure, since its
    // remaining wording is not fixed here.
    EXPECT_NE(finding.reason.find("the KMS key key-1"), std::string::npos) << finding.reason;
  }
}

}  // namespace
}  // namespace rule
