/*
 * Turns the answer to a DescribeKey call, or its failure, into a KeyFinding with a short text to
 * show and a fuller reason. JudgeKeyReply checks in a fixed order: call failure, missing fields,
 * key state, then owner and rotation if they are asked for. The first check that fails decides the
 * finding, so later ones may assume the earlier ones held. Nothing is kept between calls.
 */
#include "rule/key_finding.h"

#include "cloudapi/api_error.h"
#include "common/one_line.h"
#include "common/utc_date.h"

namespace rule {
namespace {

constexpr char kEnabledState[] = "Enabled";
constexpr char kUserOwner[] = "user";

// How much of a peer's text a finding shows.
constexpr size_t kShownBytes = 128;

std::string Named(const std::string& key_id) { return "the KMS key " + key_id; }

KeyFinding Failing(std::string shown, std::string reason) {
  return KeyFinding{false, std::move(shown), std::move(reason)};
}

// Whether an API error code says the key is not there for these
// credentials: not found, or not a key of this account.
bool SaysNotFound(const std::string& code) {
  return code.find("NotFound") != std::string::npos ||
         code.find("CmkNotFound") != std::string::npos;
}

// Splits failures in two: a not-found API code gets its own wording, and everything else is
// reported as not confirmed. Both fail the key.
KeyFinding JudgeCallFailure(const std::string& key_id, const common::Status& failure) {
  const cloudapi::CloudApiError* error = cloudapi::AsApiError(failure);
  if (error != nullptr && SaysNotFound(error->Code)) {
    return Failing("key not found in this account: " + common::OneLine(error->Code, kShownBytes),
                   Named(key_id) +
                       " is not found with the role's credentials in the bucket's region (a "
                       "key of another account or region is not found either): " +
                       failure.message());
  }
  // A failure that is no API error has no code to show, so its kind takes that place.
  const std::string why =
      error != nullptr ? common::OneLine(error->Code, kShownBytes) : failure.kind();
  return Failing("key state not confirmed: " + why,
                 "the state of " + Named(key_id) + " is not confirmed: " + failure.message());
}

}  // namespace

KeyFinding UnconfirmedKey(const std::string& key_id, const std::string& why) {
  return Failing("key state not confirmed: " + why,
                 "the state of " + Named(key_id) + " is not confirmed: " + why);
}

KeyFinding JudgeKeyReply(const std::string& key_id,
                         const common::Result<cloudapi::DescribeKeyOutput>& reply,
                         const KeyRequirements& requirements) {
  if (!reply.ok()) return JudgeCallFailure(key_id, reply.status());
  if (!reply->Response || !reply->Response->KeyMetadata) {
    return UnconfirmedKey(key_id, "the reply holds no KeyMetadata");
  }
  const cloudapi::KeyMetadata& key = *reply->Response->KeyMetadata;
  if (!key.KeyState) return UnconfirmedKey(key_id, "the reply holds no KeyState");
  const std::string state = common::OneLine(*key.KeyState, kShownBytes);
  // Compares the raw state, as the shortened copy is for display alone. This check runs whatever
  // `requirements` asks, since its `enabled` flag is not read here.
  if (*key.KeyState != kEnabledState) {
    std::string shown = "key " + state;
    if (*key.KeyState == "PendingDelete" && key.DeletionDate.value_or(0) > 0) {
      shown += ", deletion " + common::UtcDate(*key.DeletionDate);
    }
    // Skipping four characters removes "key ", so "key Disabled" gives a reason ending in "is
    // Disabled, not Enabled".
    return Failing(shown, Named(key_id) + " is " + shown.substr(4) + ", not Enabled");
  }
  std::string shown = "key Enabled";
  if (requirements.customer_managed) {
    const std::string owner = common::OneLine(key.Owner.value_or("(none)"), kShownBytes);
    // An absent Owner is unequal to any string, so it fails here and shows as "(none)".
    if (key.Owner != kUserOwner) {
      return Failing(shown + ", owner " + owner,
                     Named(key_id) + " is not customer managed (owner " + owner + ")");
    }
    shown += ", owner user";
  }
  if (requirements.rotation_enabled) {
    // An absent flag also differs from true and so counts as off.
    if (key.KeyRotationEnabled != true) {
      return Failing(shown + ", rotation off",
                     "automatic rotation of " + Named(key_id) + " is not on");
    }
    shown += ", rotation on";
  }
  return KeyFinding{true, shown, ""};
}

}  // namespace rule
