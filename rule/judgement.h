// Judging a bucket against the policy: pure functions from what the object
// store answered (or why nothing was asked) and the policy to a Verdict.
#ifndef RULE_JUDGEMENT_H_
#define RULE_JUDGEMENT_H_

#include <string>

#include "common/status.h"
#include "objectstorage/bucket_encryption.h"
#include "rule/policy.h"
#include "rule/verdict.h"

namespace rule {

// The element a bucket's verdict judges, and the element of a verdict on
// parameters that cannot be applied.
inline constexpr char kJudgedProperty[] =
    "ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault";
inline constexpr char kParametersProperty[] = "RuleParameters";

// A decoded configuration: compliant when one of its rules names an
// algorithm the policy accepts and, for a KMS rule under a key-id list, a
// listed key id (texts compared without the white space around them). With
// a policy that lists nothing, any rule naming an algorithm suffices and the
// reasons are those the rule has always given. Only the rules the decoder
// kept (objectstorage::kMaxKeptRules) are matched against lists.
Verdict JudgeConfiguration(const objectstorage::BucketEncryptionResult& result,
                           const Policy& policy);

// A query that failed: non-compliant, with the failure's text as reason.
Verdict JudgeFailedQuery(const common::Status& failure, const Policy& policy);

// Nothing was queried because of `reason` (a bucket name or endpoint that
// cannot make an address): non-compliant.
Verdict JudgeNotQueried(std::string reason, const Policy& policy);

// Rule parameters that cannot be applied (`problem`, of kind kPolicyError):
// non-compliant whatever the bucket, with the problem as reason.
Verdict JudgeUnusablePolicy(const common::Status& problem);

// What a policy accepts, as the annotation's DesiredValue shows it.
std::string WantedText(const Policy& policy);

}  // namespace rule

#endif  // RULE_JUDGEMENT_H_
