// The inputs of one invocation's encryption check: the handler builds them
// once, from the event and the invocation's environment (rule/invocation.h),
// and passes them down as arguments (the report signs with the same
// credentials). Nothing here is process-wide.
#ifndef RULE_BUCKET_CHECK_H_
#define RULE_BUCKET_CHECK_H_

#include <string>
#include <vector>

#include "common/credentials.h"
#include "common/deadline.h"
#include "rule/event.h"

namespace rule {

// One bucket to check, and what the check may spend on it. What it is
// judged against is the policy (rule/policy.h), passed beside it.
struct BucketCheck {
  // The item's ResourceId and its region's storage endpoint host
  // (objectstorage::StorageEndpoint), as given: the check forms the bucket's
  // address from them (objectstorage::BucketUrl) and queries nothing when
  // they cannot form one.
  std::string bucket_name;
  std::string endpoint;
  common::Credentials credentials;
  // When the storage requests (the query and any remediation) must have
  // ended, on the steady clock of deadlines (common::DeadlineClock): the
  // invocation's deadline less the report's share (QueryDeadline); none when
  // the host gave no deadline.
  common::Deadline deadline;
  // The item's tags (absent: none), where an exemption is looked for.
  std::vector<Tag> tags;
};

}  // namespace rule

#endif  // RULE_BUCKET_CHECK_H_
