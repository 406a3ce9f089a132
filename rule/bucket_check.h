// The inputs of one invocation's encryption check: the handler builds them
// once, from the event and the environment, and passes them down as
// arguments (the report signs with the same credentials). Nothing here is
// process-wide.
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
// unset variable gives empty text. The values are taken as they are (the
// storage signer refuses a secret id or key that begins or ends with a
// space). Call it at
// every invocation, after the host's environment has been applied, so that
// credentials handed over with an invocation are the ones it uses.
common::Credentials ReadRoleCredentials();

// One bucket to check, and what the check may spend on it.
struct BucketCheck {
  // The item's ResourceId and the region's storage endpoint host, as given:
  // the check forms the bucket's address from them (objectstorage::BucketUrl)
  // and queries nothing when they cannot form one.
  std::string bucket_name;
  std::string endpoint;
  common::Credentials credentials;
  // When the storage requests (the query and any remediation) must have
  // ended, on the steady clock of deadlines (common::DeadlineClock): the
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
