// The inputs of one invocation's encryption check and report: the handler
// builds them once, from the event and the environment, and passes them down
// as arguments. Nothing here is process-wide.
#ifndef RULE_BUCKET_CHECK_H_
#define RULE_BUCKET_CHECK_H_

#include <optional>
#include <string>

#include "common/credentials.h"
#include "common/deadline.h"
#include "common/status.h"
#include "rule/policy.h"
#include "rule/remedy.h"

namespace rule {

// The function role's credentials from the environment: TENCENTCLOUD_SECRETID,
// TENCENTCLOUD_SECRETKEY and TENCENTCLOUD_SESSIONTOKEN, read in that order; an
// unset variable gives empty text and nothing checks the values. Call it at
// every invocation, after the host's environment has been applied, so that
// credentials handed over with an invocation are the ones it uses.
common::Credentials ReadRoleCredentials();

// One bucket to check, and what the check and the report may spend on it.
struct BucketCheck {
  std::string bucket_name;  // the item's ResourceId, unchecked
  std::string endpoint;     // the region's storage endpoint host, unchecked
  common::Credentials credentials;
  // When the storage query must have ended, on the HTTPS layer's clock: the
  // invocation's deadline less the report's share (QueryDeadline); none when
  // the host gave no deadline.
  common::Deadline deadline;
  // What the bucket is judged against (read from the event's
  // RuleParameters), or why those parameters cannot be applied.
  common::Result<Policy> policy = Policy{};
  // What to set when the store says the bucket has no encryption
  // configuration ("Remediate"); absent: nothing is ever changed.
  std::optional<Remedy> remedy;
};

}  // namespace rule

#endif  // RULE_BUCKET_CHECK_H_
