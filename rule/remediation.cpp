/*
 * Gives a bucket without an encryption configuration the policy's remedy and turns each way the
 * attempt can end into a verdict. RemediateMissingConfiguration runs the steps in a fixed order:
 * time check, key lookup, set request, read back. The first step that fails ends the run, and a
 * helper words that ending; JudgeReadBack alone can return a compliant verdict. The text of what
 * the bucket had before is built once, from the query's failure, and goes into the verdicts of the
 * failures up to and including the set request.
 */
#include "rule/remediation.h"

#include <algorithm>
#include <string>

#include "common/ascii.h"
#include "common/http/transport.h"
#include "objectstorage/storage_error.h"
#include "rule/judgement.h"

namespace rule {
namespace {

// What the bucket had before, as the texts of a remediated bucket name it.
constexpr char kNoConfiguration[] = "no encryption configuration";

// Status 0, which stands for no reply, lies outside the range, so a missing answer never counts as
// a redirect.
bool IsRedirectStatus(int status) { return status >= 300 && status <= 399; }

// A non-compliant verdict on a remediation that did not end in a
// configuration to judge.
Verdict Unremediated(std::string reason, std::string found, std::string outcome,
                     const Policy& policy) {
  Verdict verdict =
      BucketVerdict(Decision::kNonCompliant, std::move(reason), std::move(found), policy);
  verdict.remediation = std::move(outcome);
  return verdict;
}

// Whether a failed set request may still have reached the store: its last
// try got no reply, and some try failed otherwise than before its request
// left (common::http::NothingSent).
bool MayHaveReachedTheStore(const common::Status& set) {
  // Any reply to the last try decides the matter here, whatever the earlier tries met: a timeout
  // followed by a 403 gives false.
  if (LastReplyStatus(set) != 0) return false;
  const auto* retries = set.detail<objectstorage::StorageRetryError>();
  // Without a list of tries, the status itself is the only failure there is to examine.
  if (retries == nullptr) return !common::http::NothingWasSent(set);
  // One doubtful try is enough. A try that drew an error response was answered and does not count,
  // nor does one that never left: an error response followed by an unsent try gives false, while
  // an error response followed by a timeout after sending gives true.
  return std::any_of(retries->errors.begin(), retries->errors.end(),
                     [](const common::Status& error) {
                       return error.detail<objectstorage::StorageErrorResponse>() == nullptr &&
                              !common::http::NothingWasSent(error);
                     });
}

// Whether the last try of a failed call ran out of time.
bool TimedOut(const common::Status& failure) {
  const auto* retries = failure.detail<objectstorage::StorageRetryError>();
  // An empty list falls back to the failure itself, because back() on an empty vector is
  // undefined. The reference binds to a status owned by the argument, so nothing is copied.
  const common::Status& last =
      retries != nullptr && !retries->errors.empty() ? retries->errors.back() : failure;
  return last.kind() == common::http::kTimeoutError;
}

// The verdict on a set request that failed.
Verdict JudgeFailedSet(const common::Status& set, const Remedy& remedy, const std::string& before,
                       const Policy& policy) {
  const int status = LastReplyStatus(set);
  // Tested first for the sake of its text: a redirect has a nonzero status, so it would otherwise
  // pass the next test and end as a plain failure.
  if (IsRedirectStatus(status)) {
    const std::string refused = "the store answered the set request with a redirect (" +
                                std::to_string(status) + "), which is not followed";
    return Unremediated("the bucket has no encryption configuration, and setting " + remedy.Text() +
                            " failed: " + refused,
                        before + "; remediation failed: " + refused, "failed: " + refused, policy);
  }
  // The reason says "had", not "has", because the configuration may exist by now. The verdict is
  // non-compliant all the same, since nothing has shown the bucket to comply.
  if (MayHaveReachedTheStore(set)) {
    const std::string unknown =
        std::string(TimedOut(set) ? "no reply in time" : "no usable reply") +
        " (the store may have applied it)";
    return Unremediated("the bucket had no encryption configuration; whether setting " +
                            remedy.Text() + " took effect is unknown: " + set.message(),
                        before + "; remediation outcome unknown: " + unknown,
                        "outcome unknown: " + unknown, policy);
  }
  return Unremediated("the bucket has no encryption configuration, and setting " + remedy.Text() +
                          " failed: " + set.message(),
                      before + "; remediation failed: " + FailureText(set),
                      "failed: " + FailureText(set), policy);
}

// The verdict on a read back that failed after the set request was
// accepted. A redirect is not the bucket's own answer: nothing is confirmed.
Verdict JudgeFailedReadBack(const common::Status& read, const Remedy& remedy,
                            const Policy& policy) {
  const int status = LastReplyStatus(read);
  if (IsRedirectStatus(status)) {
    const std::string unconfirmed = "the read back was answered with a redirect (" +
                                    std::to_string(status) + "), not by the bucket itself";
    return Unremediated("the set request was accepted, but not confirmed: " + unconfirmed,
                        "remediation set " + remedy.Text() + ", not confirmed: " + unconfirmed +
                            " (was: " + kNoConfiguration + ")",
                        "set request accepted, but not confirmed: " + unconfirmed, policy);
  }
  // An accepted set request does not make the bucket compliant by itself; without a configuration
  // to judge, the verdict stays non-compliant and the texts carry both halves of the story.
  return Unremediated(
      "the set request was accepted, but reading the configuration back failed: " + read.message(),
      "remediation set " + remedy.Text() + ", read back: " + QueryFailureText(read) +
          " (was: " + kNoConfiguration + ")",
      "set request accepted, but the read back shows: " + QueryFailureText(read), policy);
}

// Whether one of the read back's rules is the remedy: its algorithm and,
// when the remedy names one, its key id.
bool ShowsTheRemedy(const objectstorage::BucketEncryptionResult& read, const Remedy& remedy) {
  // One matching rule among several is enough; a read back without rules gives false.
  return std::any_of(read.rules.begin(), read.rules.end(), [&remedy](const auto& rule) {
    if (!rule.ApplyServerSideEncryptionByDefault) return false;
    const objectstorage::BucketEncryptionRule& shown = *rule.ApplyServerSideEncryptionByDefault;
    // The comparison tolerates how the store writes the value: " aes256 " matches a remedy of
    // "AES256".
    if (!common::EqualsIgnoringAsciiCase(common::Trim(shown.SSEAlgorithm, common::kXmlWhiteSpace),
                                         remedy.algorithm)) {
      return false;
    }
    // A remedy without a key id leaves the choice of key to the store, so whatever key the read
    // back names is accepted.
    if (!remedy.kms_key_id) return true;
    // Key ids are compared exactly, letter case included; only the shown id is trimmed.
    return shown.KMSMasterKeyID &&
           common::Trim(*shown.KMSMasterKeyID, common::kXmlWhiteSpace) == *remedy.kms_key_id;
  });
}

// The verdict on what the read back showed.
Verdict JudgeReadBack(const objectstorage::BucketEncryptionResult& read, const Remedy& remedy,
                      const Policy& policy, const KeyLookup& keys) {
  // JudgeConfiguration's verdict is handed to JudgeKeys, so the decision used below already
  // reflects the key requirements.
  Verdict verdict = JudgeKeys(JudgeConfiguration(read, policy), read, policy, keys);
  const std::string shown = ConfigurationText(read);
  if (verdict.decision == Decision::kCompliant) {
    verdict.found = "remediated: " + shown + " (was: " + kNoConfiguration + ")";
    // Complying and showing the remedy are separate questions. If AES256 was asked for, the read
    // back shows only SM4 and the policy accepts both, the verdict is compliant but the text
    // states the difference.
    verdict.remediation = ShowsTheRemedy(read, remedy)
                              ? "default encryption set to " + remedy.Text()
                              : "default encryption set: asked for " + remedy.Text() +
                                    ", the read back shows " + shown;
    return verdict;
  }
  verdict.found = "remediation set " + remedy.Text() + ", read back: " + shown +
                  " (was: " + kNoConfiguration + ")";
  // Puts the context in front of the judges' own reason, which must still be in the verdict at
  // this point.
  verdict.reason =
      "the set request was accepted, but the read back is not compliant: " + verdict.reason;
  verdict.remediation = "set request accepted, but the read back shows: " + shown;
  return verdict;
}

}  // namespace

bool LeavesTimeToRemediate(common::Deadline deadline, common::DeadlineClock::time_point now,
                           common::DeadlineClock::duration query_took) {
  if (!deadline.has_value()) return true;
  // A query of 200 ms doubles to 400 ms, so the 1 s minimum applies; a query of 3 s asks for 6 s.
  const common::DeadlineClock::duration needed =
      std::max<common::DeadlineClock::duration>(kMinimumRemediationTime, 2 * query_took);
  // Exactly the needed time is enough. A deadline already past gives a negative difference and
  // therefore false.
  return *deadline - now >= needed;
}

Verdict RemediateMissingConfiguration(objectstorage::StorageClient* client, const Remedy& remedy,
                                      const Policy& policy, const common::Status& query_failure,
                                      common::Deadline deadline,
                                      common::DeadlineClock::duration query_took,
                                      const KeyLookup& keys) {
  const std::string before = QueryFailureText(query_failure);
  // The clock is read here, so time spent since the query counts against the remediation.
  if (!LeavesTimeToRemediate(deadline, common::DeadlineClock::now(), query_took)) {
    // This return and the key refusal below leave remediation_before and remediation_after
    // unfilled: no request was sent, so there is no change to record.
    return Unremediated(
        "the bucket has no encryption configuration, and too little time is left to set one",
        before + "; remediation not attempted: too little time left",
        "not attempted: too little time left before the invocation's deadline", policy);
  }
  // A key that fails the requirements is never set on a bucket.
  if (policy.key_requirements.Any() && remedy.kms_key_id) {
    // Looked up before the set request, because afterwards the bucket would already be using the
    // key. A KMS remedy without a key id skips this step and is judged on the read back alone.
    const KeyFinding key = keys(*remedy.kms_key_id);
    if (!key.passes) {
      const std::string refused =
          "the KMS key " + *remedy.kms_key_id + " fails the key requirements (" + key.shown + ")";
      return Unremediated(
          "the bucket has no encryption configuration, and " + key.reason + ": nothing was set",
          before + "; remediation not attempted: " + refused, "not attempted: " + refused, policy);
    }
  }
  common::Status set = client->PutBucketEncryption(remedy.AsRule(), deadline);
  if (!set.ok()) {
    Verdict verdict = JudgeFailedSet(set, remedy, before, policy);
    // Only remediation_before is filled: after a failed set request nothing is read back, so there
    // is no later state to show.
    verdict.remediation_before = before;
    return verdict;
  }
  // Only the bucket's own answer confirms what was set: a redirect is not
  // followed.
  common::Result<objectstorage::BucketEncryptionResult> read =
      client->QueryBucketEncryption(deadline, common::http::Redirects::kHandBack);
  // The read back alone decides the verdict, even though the set request was accepted.
  Verdict verdict = read.ok() ? JudgeReadBack(*read, remedy, policy, keys)
                              : JudgeFailedReadBack(read.status(), remedy, policy);
  verdict.remediation_before = before;
  // Filled on both paths: a failed read back leaves its failure text where the configuration would
  // stand.
  verdict.remediation_after =
      read.ok() ? ConfigurationText(*read) : QueryFailureText(read.status());
  return verdict;
}

}  // namespace rule
