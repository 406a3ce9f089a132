// Remediation: when the rule's parameters ask for it ("Remediate") and the
// object store says a bucket has no encryption configuration at all, the
// check sets the remedy as the bucket's default encryption, reads the
// configuration back and judges what the read shows. Nothing else is ever
// changed: a bucket that has any configuration, even one the policy rejects,
// is left as it is.
#ifndef RULE_REMEDIATION_H_
#define RULE_REMEDIATION_H_

#include <chrono>

#include "common/deadline.h"
#include "objectstorage/storage_client.h"
#include "rule/key_finding.h"
#include "rule/policy.h"
#include "rule/remedy.h"
#include "rule/verdict.h"

namespace rule {

// The least time a remediation may start with: the set request and the read
// back each take about one query's round trip.
inline constexpr std::chrono::seconds kMinimumRemediationTime{1};

// Whether `deadline` (the query's) leaves time at `now` to set and read back
// after a query that took `query_took`: at least kMinimumRemediationTime and
// twice the query's time. An absent deadline always does.
bool LeavesTimeToRemediate(common::Deadline deadline, common::DeadlineClock::time_point now,
                           common::DeadlineClock::duration query_took);

// Sets `remedy` on the client's bucket (PutBucketEncryption, which follows
// no redirect), then reads the configuration back (QueryBucketEncryption,
// following no redirect either: only the bucket's own answer confirms it),
// both bounded by `deadline`, and judges the read against `policy`:
// compliant only when it shows a rule the policy accepts. `query_failure`
// is the bucket's own answer that it has no configuration
// (ShowsNoEncryptionConfiguration), which the texts of a failed remediation
// show. No set request is sent when LeavesTimeToRemediate is false. The
// verdict's `found` says what was done and what was there before
// ("remediated: SSEAlgorithm: AES256 (was: no encryption configuration)",
// "no encryption configuration (404 NoSuchEncryptionConfiguration);
// remediation failed: 403 AccessDenied"), and its `remediation` the
// outcome that the "Remediation: " line shows: what was set (and what the
// read back shows when it differs from what was asked), a refused redirect
// of the set request, "outcome unknown: no reply in time (the store may
// have applied it)" when the set request may have reached the store and no
// answer came, or a read back that did not confirm it.
//
// With key requirements in `policy`, a remedy that names a KMS key has that
// key looked up first (`keys`): a key that fails them sends no set request
// ("not attempted: ..."); the read back is judged for them too (JudgeKeys).
Verdict RemediateMissingConfiguration(objectstorage::StorageClient* client, const Remedy& remedy,
                                      const Policy& policy, const common::Status& query_failure,
                                      common::Deadline deadline,
                                      common::DeadlineClock::duration query_took,
                                      const KeyLookup& keys);

}  // namespace rule

#endif  // RULE_REMEDIATION_H_
