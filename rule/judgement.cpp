/*
 * Turns a query's outcome into a verdict along two paths. A decoded configuration goes through
 * JudgeConfiguration, whose compliant verdict JudgeKeys may then overturn once it has looked up
 * keys. A failure is first reduced to its last error reply, and the checks and texts about
 * failures are built on that reply. Bucket verdicts are assembled by BucketVerdict, while unusable
 * parameters fill a verdict by hand because there is no policy to describe. No state is kept
 * between calls; the only outside call is the key lookup handed to JudgeKeys.
 */
#include "rule/judgement.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/http/url.h"
#include "objectstorage/storage_error.h"

namespace rule {
namespace {

constexpr char kNoEncryptionConfigurationCode[] = "NoSuchEncryptionConfiguration";

// Callers pass trimmed text: "kms" matches in any letter case, but a stray space around it would
// not.
bool IsKms(std::string_view algorithm) {
  return common::EqualsIgnoringAsciiCase(algorithm, kKmsAlgorithm);
}

// One rule as the annotation shows it.
std::string RuleText(const objectstorage::BucketEncryptionRuleSet& rule) {
  if (!rule.ApplyServerSideEncryptionByDefault) return "SSEAlgorithm: (empty)";
  const objectstorage::BucketEncryptionRule& by_default = *rule.ApplyServerSideEncryptionByDefault;
  const std::string_view algorithm = common::Trim(by_default.SSEAlgorithm, common::kXmlWhiteSpace);
  std::string text = "SSEAlgorithm: " + std::string(algorithm.empty() ? "(empty)" : algorithm);
  // A key id is shown whatever the algorithm, but its absence is mentioned only for KMS, where it
  // can decide the verdict. A rule with algorithm " KMS " and no id reads "SSEAlgorithm: KMS,
  // KMSMasterKeyID: (none)".
  if (by_default.KMSMasterKeyID) {
    text += ", KMSMasterKeyID: " +
            std::string(common::Trim(*by_default.KMSMasterKeyID, common::kXmlWhiteSpace));
  } else if (IsKms(algorithm)) {
    text += ", KMSMasterKeyID: (none)";
  }
  return text;
}

// The view points into the rule's own text, so it must not outlive the rule.
std::string_view TrimmedAlgorithm(const objectstorage::BucketEncryptionRule& by_default) {
  return common::Trim(by_default.SSEAlgorithm, common::kXmlWhiteSpace);
}

// Whether one rule satisfies a policy that lists algorithms or key ids.
bool Matches(const objectstorage::BucketEncryptionRuleSet& rule, const Policy& policy) {
  if (!rule.ApplyServerSideEncryptionByDefault) return false;
  const objectstorage::BucketEncryptionRule& by_default = *rule.ApplyServerSideEncryptionByDefault;
  const std::string_view algorithm = common::Trim(by_default.SSEAlgorithm, common::kXmlWhiteSpace);
  if (!policy.AcceptsAlgorithm(algorithm)) return false;
  // The key-id list restricts KMS rules alone. With key-1 listed, a rule of another accepted
  // algorithm passes without an id, a KMS rule with " key-1 " passes after trimming, and a KMS
  // rule with "KEY-1" or no id fails, since ids are compared exactly.
  if (!IsKms(algorithm) || policy.kms_key_ids.empty()) return true;
  if (!by_default.KMSMasterKeyID) return false;
  const std::string_view key_id = common::Trim(*by_default.KMSMasterKeyID, common::kXmlWhiteSpace);
  return std::find(policy.kms_key_ids.begin(), policy.kms_key_ids.end(), key_id) !=
         policy.kms_key_ids.end();
}

// Whether the policy accepts one rule: any rule that names an algorithm
// when it lists nothing, else one that Matches.
bool Accepted(const objectstorage::BucketEncryptionRuleSet& rule, const Policy& policy) {
  // JudgeKeys picks its rules with this test, so it has to agree with the condition under which
  // JudgeConfiguration calls a bucket compliant. A true result also guarantees that the
  // default-encryption element is present.
  if (!rule.ApplyServerSideEncryptionByDefault) return false;
  if (policy.ListsSomething()) return Matches(rule, policy);
  return !TrimmedAlgorithm(*rule.ApplyServerSideEncryptionByDefault).empty();
}

// The store's error reply behind a failed query: the reply itself, or the
// last try's of a retried call. Null when no reply came.
const objectstorage::StorageErrorResponse* ErrorReply(const common::Status& failure) {
  if (const auto* reply = failure.detail<objectstorage::StorageErrorResponse>()) return reply;
  const auto* retries = failure.detail<objectstorage::StorageRetryError>();
  // Only the last try counts: tries answered 500, 500 and 404 yield the 404, and a last try
  // without a reply yields null even if an earlier one had one. The pointer belongs to the
  // failure, which must stay alive while it is used.
  if (retries == nullptr || retries->errors.empty()) return nullptr;
  return retries->errors.back().detail<objectstorage::StorageErrorResponse>();
}

// The host that gave an error reply (the last redirect hop's).
std::string HostOf(const objectstorage::StorageErrorResponse& reply) {
  common::Result<common::http::Url> url = common::http::ParseUrl(reply.reply.request_url);
  return url.ok() ? url->Hostname() : "another address";
}

bool RefusedAddress(const common::Status& failure) {
  if (objectstorage::IsInvalidBucketError(failure)) return true;
  const auto* retries = failure.detail<objectstorage::StorageRetryError>();
  return retries != nullptr && !retries->errors.empty() &&
         objectstorage::IsInvalidBucketError(retries->errors.back());
}

}  // namespace

Verdict BucketVerdict(Decision decision, std::string reason, std::string found,
                      const Policy& policy) {
  Verdict verdict;
  verdict.decision = decision;
  verdict.reason = std::move(reason);
  verdict.found = std::move(found);
  verdict.wanted = WantedText(policy);
  verdict.property = kJudgedProperty;
  // A policy without lists asks merely that an algorithm be named, hence "NotEmpty"; any listed
  // value makes it a membership test.
  verdict.comparison = policy.ListsSomething() ? "In" : "NotEmpty";
  return verdict;
}

std::string ConfigurationText(const objectstorage::BucketEncryptionResult& result) {
  if (!result.configuration_found) return "no ServerSideEncryptionConfiguration in the reply";
  if (result.rule_count == 0) return "encryption configuration without rules";
  std::string text;
  for (const objectstorage::BucketEncryptionRuleSet& rule : result.rules) {
    if (!text.empty()) text += "; ";
    text += RuleText(rule);
  }
  // rule_count covers the whole reply while rules holds those kept, so a count of 12 with 10 kept
  // adds "(2 more rules)". The cast keeps the subtraction signed, so the test below also works if
  // the difference were negative.
  const int more = result.rule_count - static_cast<int>(result.rules.size());
  if (more > 0) text += "; ... (" + std::to_string(more) + " more rules)";
  return text;
}

// The null test has to stay first, as the later conditions read through the pointer. The code is
// compared with exact case.
bool IsOwnErrorAnswer(const common::Status& failure, int status, std::string_view code) {
  const objectstorage::StorageErrorResponse* reply = ErrorReply(failure);
  return reply != nullptr && reply->reply.status == status && reply->reply.redirects == 0 &&
         reply->reply.body_error.ok() && reply->error_document && reply->code_count == 1 &&
         reply->Code == code;
}

bool ShowsNoEncryptionConfiguration(const common::Status& failure) {
  return IsOwnErrorAnswer(failure, 404, kNoEncryptionConfigurationCode);
}

// Repeats the conditions of IsOwnErrorAnswer one at a time to name the one that failed. A
// condition added there needs a branch here, or a rejected answer would come back with no doubt
// given. When several fail, the first in this order is reported.
std::string DoubtOnNoEncryptionConfiguration(const common::Status& failure) {
  const objectstorage::StorageErrorResponse* reply = ErrorReply(failure);
  if (reply == nullptr || reply->reply.status != 404) return "";
  // Tested before the Code, because a body that could not be read may not have yielded one.
  if (!reply->reply.body_error.ok()) {
    return "the body of its 404 answer could not be read (" + reply->reply.body_error.message() +
           ")";
  }
  if (reply->Code != kNoEncryptionConfigurationCode) return "";
  if (reply->reply.redirects > 0) return "the answer came through a redirect to " + HostOf(*reply);
  if (!reply->error_document) return "the answer's error document is not well-formed XML";
  if (reply->code_count != 1) {
    return "the answer's error document holds " + std::to_string(reply->code_count) +
           " Code elements";
  }
  return "";
}

int LastReplyStatus(const common::Status& failure) {
  const objectstorage::StorageErrorResponse* reply = ErrorReply(failure);
  return reply == nullptr ? 0 : reply->reply.status;
}

std::string FailureText(const common::Status& failure) {
  const objectstorage::StorageErrorResponse* reply = ErrorReply(failure);
  if (reply == nullptr) return "no usable reply from the object store";
  // An empty Code leaves the bare status, such as "503", with no trailing space.
  std::string text =
      std::to_string(reply->reply.status) + (reply->Code.empty() ? "" : " " + reply->Code);
  if (reply->reply.redirects > 0) text += " from " + HostOf(*reply) + " after a redirect";
  return text;
}

std::string QueryFailureText(const common::Status& failure) {
  // Tested first because the texts below speak of a query that took place. A 404
  // NoSuchEncryptionConfiguration that came through a redirect fails the next test and reads
  // "query failed: 404 NoSuchEncryptionConfiguration from <host> after a redirect".
  if (RefusedAddress(failure)) return "not queried: the bucket address is refused";
  if (ShowsNoEncryptionConfiguration(failure)) {
    return "no encryption configuration (" + FailureText(failure) + ")";
  }
  return "query failed: " + FailureText(failure);
}

// `compliant` must be JudgeConfiguration's verdict for this same result and policy. Two passes are
// made so that no key is looked up when any accepted rule can settle the matter without one, even
// if it stands after a KMS rule with a key id.
Verdict JudgeKeys(Verdict compliant, const objectstorage::BucketEncryptionResult& result,
                  const Policy& policy, const KeyLookup& lookup) {
  const KeyRequirements& requirements = policy.key_requirements;
  if (compliant.decision != Decision::kCompliant || !requirements.Any()) return compliant;
  // A rule that needs no key service decides at once.
  for (const objectstorage::BucketEncryptionRuleSet& rule : result.rules) {
    if (!Accepted(rule, policy)) continue;
    const objectstorage::BucketEncryptionRule& by_default =
        *rule.ApplyServerSideEncryptionByDefault;
    if (!IsKms(TrimmedAlgorithm(by_default))) return compliant;
    if (!by_default.KMSMasterKeyID && !requirements.customer_managed) return compliant;
  }
  // The text is rebuilt from the rules, so anything added earlier to the `found` of `compliant` is
  // lost from here on.
  std::string found;
  std::string reasons;
  bool passes = false;
  for (const objectstorage::BucketEncryptionRuleSet& rule : result.rules) {
    std::string text = RuleText(rule);
    if (Accepted(rule, policy)) {
      const auto& key_id = rule.ApplyServerSideEncryptionByDefault->KMSMasterKeyID;
      // After the first pass, each accepted rule is a KMS rule, and one without a key id gets here
      // only when a customer-managed key is required. That is why the fixed finding can fail it
      // without a lookup.
      const KeyFinding finding =
          key_id ? lookup(std::string(common::Trim(*key_id, common::kXmlWhiteSpace)))
                 : KeyFinding{false, "the store's default key, not customer managed",
                              "the KMS rule names no key id, so it uses the store's default key, "
                              "which is not customer managed"};
      text += " (" + finding.shown + ")";
      // The loop goes on after a pass so that `found` shows the finding of each accepted rule; a
      // key id named by two rules is looked up twice. Failure reasons gathered on the way are
      // dropped if any key passes.
      passes = passes || finding.passes;
      if (!finding.passes) reasons += (reasons.empty() ? "" : "; ") + finding.reason;
    }
    found += (found.empty() ? "" : "; ") + text;
  }
  const int more = result.rule_count - static_cast<int>(result.rules.size());
  if (more > 0) found += "; ... (" + std::to_string(more) + " more rules)";
  if (passes) return BucketVerdict(Decision::kCompliant, "", std::move(found), policy);
  return BucketVerdict(Decision::kNonCompliant,
                       "no KMS key of an accepted rule meets the key requirements (" +
                           requirements.Text() + "): " + reasons,
                       std::move(found), policy);
}

Verdict JudgeConfiguration(const objectstorage::BucketEncryptionResult& result,
                           const Policy& policy) {
  std::string found = ConfigurationText(result);
  // A successful query proves encryption only when its body shows it: a
  // reply that lost its body on the way (a proxy, a connection closed after
  // the headers, a 204) must not read as "encrypted".
  if (!result.configuration_found) {
    return BucketVerdict(Decision::kNonCompliant,
                         "the reply holds no ServerSideEncryptionConfiguration", std::move(found),
                         policy);
  }
  if (result.rule_count == 0) {
    return BucketVerdict(Decision::kNonCompliant, "the encryption configuration holds no rule",
                         std::move(found), policy);
  }
  if (result.rules_with_algorithm == 0) {
    return BucketVerdict(Decision::kNonCompliant,
                         "no rule of the encryption configuration names a default-encryption "
                         "algorithm",
                         std::move(found), policy);
  }
  // The shape checks above come first, so a policy without lists can accept here outright: at
  // least one rule is known to name an algorithm.
  if (!policy.ListsSomething() ||
      std::any_of(result.rules.begin(), result.rules.end(),
                  [&policy](const auto& rule) { return Matches(rule, policy); })) {
    return BucketVerdict(Decision::kCompliant, "", std::move(found), policy);
  }
  // Built before `found` is moved into the verdict, since the reason quotes it.
  std::string reason = "no rule of the encryption configuration is accepted by the policy (found " +
                       found + "; wanted " + WantedText(policy) + ")";
  return BucketVerdict(Decision::kNonCompliant, std::move(reason), std::move(found), policy);
}

Verdict JudgeExempt(const std::string& end_date, const std::string& tag_key, const Policy& policy) {
  const std::string exempt = "exempt until " + end_date + " (tag " + tag_key + ")";
  Verdict verdict = BucketVerdict(Decision::kNotApplicable, exempt, exempt, policy);
  // No other judgement here sets this field. The end date is not compared with today's date; the
  // caller must have established that it still holds.
  verdict.exemption = exempt;
  return verdict;
}

bool ShowsDeletedBucket(const common::Status& failure) {
  return IsOwnErrorAnswer(failure, 404, "NoSuchBucket");
}

// Takes no failure and states the 404 as fact, so call it only after ShowsDeletedBucket returned
// true.
Verdict JudgeDeletedBucket(const Policy& policy) {
  return BucketVerdict(Decision::kNotApplicable,
                       "the bucket no longer exists: its query was answered 404 NoSuchBucket",
                       "bucket no longer exists (404 NoSuchBucket)", policy);
}

void AddExemptionNote(const std::string& note, Verdict* verdict) {
  if (note.empty()) return;
  verdict->found += "; " + note;
  // An empty reason stays empty, so a compliant verdict carries the note in `found` alone. A
  // reason "a" with note "b" becomes "a; b".
  if (!verdict->reason.empty()) verdict->reason += "; " + note;
}

Verdict JudgeFailedQuery(const common::Status& failure, const Policy& policy) {
  // The reason keeps the failure's full message, while `found` gets the short form made from the
  // last reply. A bucket with no encryption configuration also arrives as a failure and is
  // non-compliant through this path.
  return BucketVerdict(Decision::kNonCompliant, failure.message(), QueryFailureText(failure),
                       policy);
}

Verdict JudgeNotQueried(std::string reason, const Policy& policy) {
  // Copies the reason before it is moved away on the next line.
  std::string found = "not queried: " + reason;
  return BucketVerdict(Decision::kNonCompliant, std::move(reason), std::move(found), policy);
}

Verdict JudgeUnusablePolicy(const common::Status& problem) {
  // The decision and comparison are left as a new Verdict has them, so changing those defaults
  // changes this result.
  Verdict verdict;
  verdict.reason = problem.message();
  verdict.found = "not queried: " + problem.message();
  const auto* unusable = problem.detail<UnusableParameters>();
  // A problem without the UnusableParameters detail falls back to the general text on what
  // parameters are wanted.
  verdict.wanted = unusable != nullptr ? unusable->wanted : kWantedParameters;
  verdict.property = kParametersProperty;
  return verdict;
}

}  // namespace rule
