// What the key service showed of one KMS key, judged against the policy's
// key requirements: a pure step from the DescribeKey reply (or its failure)
// to a finding that passes, or says why not.
#ifndef RULE_KEY_FINDING_H_
#define RULE_KEY_FINDING_H_

#include <functional>
#include <string>

#include "cloudapi/key_service_records.h"
#include "common/status.h"
#include "rule/policy.h"

namespace rule {

struct KeyFinding {
  bool passes = false;
  // What the key showed, as the annotation puts it after the rule's key id:
  // "key Enabled", "key PendingDelete, deletion 2027-01-10", "key not found
  // in this account: ResourceUnavailable.CmkNotFound", "key state not
  // confirmed: too little time left".
  std::string shown;
  // Why the key fails the requirements (empty when it passes), naming it.
  std::string reason;
};

// Finds the key of a KMS rule: KeyFinding for a key id. The encryption check
// describes keys through the key service (KeyInspector); tests pass fakes.
using KeyLookup = std::function<KeyFinding(const std::string& key_id)>;

// Judges `reply`, the key service's answer about `key_id`, against
// `requirements` (at least one asked for): passes only when it shows
// KeyState "Enabled" and, as asked, Owner "user" and KeyRotationEnabled
// true. Any other state fails (PendingDelete with its deletion date when one
// is given), and so does every failure to confirm: an API error (a key the
// role's credentials cannot find, which is what a key of another account or
// region looks like), another failure, a reply without KeyMetadata or
// KeyState.
KeyFinding JudgeKeyReply(const std::string& key_id,
                         const common::Result<cloudapi::DescribeKeyOutput>& reply,
                         const KeyRequirements& requirements);

// A key whose state was not asked: "key state not confirmed: <why>".
KeyFinding UnconfirmedKey(const std::string& key_id, const std::string& why);

}  // namespace rule

#endif  // RULE_KEY_FINDING_H_
