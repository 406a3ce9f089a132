// Judging a bucket against the policy: pure functions from what the object
// store answered (or why nothing was asked) and the policy to a Verdict.
#ifndef RULE_JUDGEMENT_H_
#define RULE_JUDGEMENT_H_

#include <string>
#include <string_view>

#include "common/status.h"
#include "objectstorage/bucket_encryption.h"
#include "rule/key_finding.h"
#include "rule/policy.h"
#include "rule/verdict.h"

namespace rule {

// The element a bucket's verdict judges, and the element of a verdict on
// parameters that cannot be applied.
inline constexpr char kJudgedProperty[] =
    "ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault";
inline constexpr char kParametersProperty[] = "RuleParameters";

// A verdict on the bucket with `decision`, `reason` and `found`; what the
// policy wants, the judged element and the comparison filled from `policy`.
Verdict BucketVerdict(Decision decision, std::string reason, std::string found,
                      const Policy& policy);

// A decoded configuration: compliant when one of its rules names an
// algorithm the policy accepts and, for a KMS rule under a key-id list, a
// listed key id (texts compared without the white space around them). With
// a policy that lists nothing, any rule naming an algorithm suffices and the
// reasons are those the rule has always given. Only the rules the decoder
// kept (objectstorage::kMaxKeptRules) are matched against lists.
Verdict JudgeConfiguration(const objectstorage::BucketEncryptionResult& result,
                           const Policy& policy);

// A configuration that JudgeConfiguration found compliant, judged again for
// the policy's key requirements (nothing to do without them): it stays
// compliant at once when a rule the policy accepts is not a KMS rule, or is
// a KMS rule without a key id while no customer-managed key is required (the
// store's default key, which no id can describe). Otherwise each accepted
// KMS rule's key is looked up (`lookup`), and the bucket complies only when
// one of them passes; a KMS rule without a key id fails a customer-managed
// requirement. `found` shows each looked-up key's finding after its rule
// ("SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (key PendingDelete, deletion
// 2027-01-10)"); the reason joins those of the keys that failed.
Verdict JudgeKeys(Verdict compliant, const objectstorage::BucketEncryptionResult& result,
                  const Policy& policy, const KeyLookup& lookup);

// A bucket exempt until `end_date` ("YYYY-MM-DD") by its tag `tag_key`:
// not applicable, nothing queried; `found`, `reason` and `exemption` say
// "exempt until <end_date> (tag <tag_key>)".
Verdict JudgeExempt(const std::string& end_date, const std::string& tag_key, const Policy& policy);

// Whether a failed query's last reply is the bucket's own clean 404
// NoSuchBucket (IsOwnErrorAnswer): the store says the bucket no longer
// exists.
bool ShowsDeletedBucket(const common::Status& failure);

// A bucket that no longer exists (ShowsDeletedBucket), under a policy that
// skips such buckets: not applicable, "bucket no longer exists (404
// NoSuchBucket)".
Verdict JudgeDeletedBucket(const Policy& policy);

// Adds the note of an exemption that was not honoured to `verdict`'s
// `found` and, when it has one, its `reason`.
void AddExemptionNote(const std::string& note, Verdict* verdict);

// A query that failed: non-compliant, with the failure's text as reason.
Verdict JudgeFailedQuery(const common::Status& failure, const Policy& policy);

// Nothing was queried because of `reason` (a bucket name or endpoint that
// cannot make an address): non-compliant.
Verdict JudgeNotQueried(std::string reason, const Policy& policy);

// Rule parameters that cannot be applied (`problem`, of kind kPolicyError):
// non-compliant whatever the bucket, with the problem as reason.
Verdict JudgeUnusablePolicy(const common::Status& problem);

// What a decoded configuration shows, as the annotation's Configuration
// shows it: its rules ("SSEAlgorithm: KMS, KMSMasterKeyID: key-1", joined by
// "; "), or that the reply held no configuration or one without rules.
std::string ConfigurationText(const objectstorage::BucketEncryptionResult& result);

// Whether a failed call's last reply is the bucket's own clean answer
// `status` `code`: it came from the bucket's own address with no redirect
// before it, and its body is one well-formed <Error> document holding
// exactly one <Code>, `code`. Anything less (a redirect hop, an unclosed or
// unreadable body, a second Code) is not taken as the store's word.
bool IsOwnErrorAnswer(const common::Status& failure, int status, std::string_view code);

// Whether a failed call's last reply is the bucket's own clean 404
// NoSuchEncryptionConfiguration (IsOwnErrorAnswer): the store says the
// bucket has no encryption configuration at all.
bool ShowsNoEncryptionConfiguration(const common::Status& failure);

// Why a failed call whose last reply looks like 404
// NoSuchEncryptionConfiguration (its status and Code, or a 404 whose body
// could not be read) is not the bucket's own clean answer: "it came through
// a redirect to <host>", "its error document is not well-formed XML", ...
// Empty when it is that answer, or does not look like it.
std::string DoubtOnNoEncryptionConfiguration(const common::Status& failure);

// The status of a failed call's last error reply; 0 when no reply came.
int LastReplyStatus(const common::Status& failure);

// A failed call as a person reads it: the last reply's status and error
// code ("403 AccessDenied"; "... from <host> after a redirect" when a
// redirect led to it), or "no usable reply from the object store".
std::string FailureText(const common::Status& failure);

// What a failed query showed, as the annotation's Configuration shows it:
// "no encryption configuration (404 NoSuchEncryptionConfiguration)",
// "query failed: " and FailureText, or "not queried: ..." for a refused
// bucket address.
std::string QueryFailureText(const common::Status& failure);

}  // namespace rule

#endif  // RULE_JUDGEMENT_H_
