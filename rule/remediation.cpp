#include "rule/remediation.h"

#include <algorithm>
#include <string>

#include "rule/judgement.h"

namespace rule {
namespace {

// What the bucket had before, as the texts of a remediated bucket name it.
constexpr char kNoConfiguration[] = "no encryption configuration";

// A non-compliant verdict on a remediation that did not end in a
// configuration to judge.
Verdict Unremediated(std::string reason, std::string found, std::string outcome,
                     const Policy& policy) {
  Verdict verdict =
      BucketVerdict(Decision::kNonCompliant, std::move(reason), std::move(found), policy);
  verdict.remediation = std::move(outcome);
  return verdict;
}

// The verdict on what the read back showed.
Verdict JudgeReadBack(const objectstorage::BucketEncryptionResult& read, const Remedy& remedy,
                      const Policy& policy) {
  Verdict verdict = JudgeConfiguration(read, policy);
  const std::string shown = ConfigurationText(read);
  if (verdict.decision == Decision::kCompliant) {
    verdict.found = "remediated: " + shown + " (was: " + kNoConfiguration + ")";
    verdict.remediation = "default encryption set to " + remedy.Text();
    return verdict;
  }
  verdict.found = "remediation set " + remedy.Text() + ", read back: " + shown +
                  " (was: " + kNoConfiguration + ")";
  verdict.reason =
      "the set request was accepted, but the read back is not compliant: " + verdict.reason;
  verdict.remediation = "set request accepted, but the read back shows: " + shown;
  return verdict;
}

}  // namespace

bool LeavesTimeToRemediate(common::Deadline deadline, common::DeadlineClock::time_point now,
                           common::DeadlineClock::duration query_took) {
  if (!deadline.has_value()) return true;
  const common::DeadlineClock::duration needed =
      std::max<common::DeadlineClock::duration>(kMinimumRemediationTime, 2 * query_took);
  return *deadline - now >= needed;
}

Verdict RemediateMissingConfiguration(objectstorage::StorageClient* client, const Remedy& remedy,
                                      const Policy& policy, const common::Status& query_failure,
                                      common::Deadline deadline,
                                      common::DeadlineClock::duration query_took) {
  const std::string before = QueryFailureText(query_failure);
  if (!LeavesTimeToRemediate(deadline, common::DeadlineClock::now(), query_took)) {
    return Unremediated(
        "the bucket has no encryption configuration, and too little time is left to set one",
        before + "; remediation not attempted: too little time left",
        "not attempted: too little time left before the invocation's deadline", policy);
  }
  common::Status set = client->PutBucketEncryption(remedy.AsRule(), deadline);
  if (!set.ok()) {
    return Unremediated("the bucket has no encryption configuration, and setting " + remedy.Text() +
                            " failed: " + set.message(),
                        before + "; remediation failed: " + FailureText(set),
                        "failed: " + FailureText(set), policy);
  }
  common::Result<objectstorage::BucketEncryptionResult> read =
      client->QueryBucketEncryption(deadline);
  if (!read.ok()) {
    return Unremediated(
        "the set request was accepted, but reading the configuration back failed: " +
            read.status().message(),
        "remediation set " + remedy.Text() + ", read back: " + QueryFailureText(read.status()) +
            " (was: " + kNoConfiguration + ")",
        "set request accepted, but the read back shows: " + QueryFailureText(read.status()),
        policy);
  }
  return JudgeReadBack(*read, remedy, policy);
}

}  // namespace rule
