#include "rule/compliance.h"

#include "common/deadline.h"
#include "common/diagnostics.h"
#include "common/http/client.h"
#include "common/http/url.h"
#include "common/one_line.h"
#include "common/redaction.h"
#include "common/utc_date.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/signing_transport.h"
#include "objectstorage/storage_client.h"
#include "rule/exemption.h"
#include "rule/judgement.h"
#include "rule/key_inspector.h"
#include "rule/remediation.h"

namespace rule {
namespace {

// A text fit to show: one line, with the credentials and any signature
// cut out. Error texts hold no credentials by construction; they are cut all
// the same, because a peer's text might echo a header.
std::string ShowableText(std::string text, const common::Credentials& credentials) {
  return common::OneLine(common::WithoutSecrets(std::move(text), credentials));
}

// One line on standard error, only with the debug switch on: why the
// bucket is not compliant, or not applicable.
void DebugDecision(const Verdict& verdict, const common::Diagnostics& diagnostics) {
  if (!diagnostics.debug) return;
  common::WriteDebugLine(diagnostics,
                         "getComplianceType: " + std::string(verdict.compliance_type()) + ": " +
                             verdict.reason + "\n");
}

// The verdict on a query that failed: a deleted bucket when the policy
// skips those, a remediation when the bucket says cleanly that it has no
// configuration and a remedy is asked for, else non-compliant.
Verdict JudgeQueryFailure(const Policy& policy, const common::Status& failure,
                          objectstorage::StorageClient* client, common::Deadline deadline,
                          common::DeadlineClock::duration query_took, const KeyLookup& keys) {
  if (policy.skip_deleted_buckets && ShowsDeletedBucket(failure)) {
    return JudgeDeletedBucket(policy);
  }
  if (!policy.remedy) return JudgeFailedQuery(failure, policy);
  // Only a bucket that says itself, cleanly, that it has no configuration at
  // all is changed.
  if (ShowsNoEncryptionConfiguration(failure)) {
    return RemediateMissingConfiguration(client, *policy.remedy, policy, failure, deadline,
                                         query_took, keys);
  }
  Verdict verdict = JudgeFailedQuery(failure, policy);
  if (std::string doubt = DoubtOnNoEncryptionConfiguration(failure); !doubt.empty()) {
    verdict.remediation = "not attempted: " + doubt;
  }
  return verdict;
}

// The bucket queried and judged under `policy`, its keys described and the
// bucket remediated as the policy asks.
Verdict Evaluate(const BucketCheck& check, const Policy& policy, common::Deadline deadline,
                 common::http::Transport& transport, const common::Env& env,
                 cloudapi::KeyServiceClient* key_service) {
  common::Result<common::http::Url> bucket_url =
      objectstorage::BucketUrl(check.bucket_name, check.endpoint);
  if (!bucket_url.ok()) return JudgeNotQueried(bucket_url.status().message(), policy);

  objectstorage::StorageBaseUrls base_urls;
  base_urls.bucket_url = std::move(bucket_url).value();
  objectstorage::SigningTransport signer(check.credentials, transport,
                                         [&env] { return env.NowUnixSeconds(); });
  objectstorage::StorageClient client(
      std::move(base_urls), common::http::Client(&signer, objectstorage::StorageRedirectRefusal));
  client.settings().retry.sleep = [&env](double seconds) { env.SleepFor(seconds); };
  // Keys are described out of the query's share of the time.
  KeyInspector keys(key_service, policy.key_requirements, deadline);
  const common::DeadlineClock::time_point query_start = common::DeadlineClock::now();
  common::Result<objectstorage::BucketEncryptionResult> query =
      client.QueryBucketEncryption(deadline);
  if (query.ok()) {
    return JudgeKeys(JudgeConfiguration(*query, policy), *query, policy, keys.AsLookup());
  }
  return JudgeQueryFailure(policy, query.status(), &client, deadline,
                           common::DeadlineClock::now() - query_start, keys.AsLookup());
}

// Parameters first (fail closed), then an exemption (nothing sent for an
// exempt bucket), then the bucket itself.
Verdict Decide(const BucketCheck& check, const common::Result<Policy>& reading,
               common::http::Transport& transport, const common::Env& env,
               cloudapi::KeyServiceClient* key_service) {
  const common::Deadline deadline =
      common::EarlierOf(check.deadline, common::DeadlineClock::now() + kQueryTimeLimit);
  if (!reading.ok()) return JudgeUnusablePolicy(reading.status());
  const Policy& policy = *reading;
  const Exemption exemption =
      FindExemption(check.tags, policy.exemption_tag, common::UtcDayNumber(env.NowUnixSeconds()));
  if (exemption.state == Exemption::State::kHonoured) {
    return JudgeExempt(exemption.end_date, policy.exemption_tag, policy);
  }
  Verdict verdict = Evaluate(check, policy, deadline, transport, env, key_service);
  AddExemptionNote(exemption.note, &verdict);
  return verdict;
}

}  // namespace

Verdict getComplianceType(const BucketCheck& check, const common::Result<Policy>& policy,
                          common::http::Transport& transport, const common::Env& env,
                          const common::Diagnostics& diagnostics,
                          cloudapi::KeyServiceClient* key_service) {
  Verdict verdict = Decide(check, policy, transport, env, key_service);
  verdict.found = ShowableText(std::move(verdict.found), check.credentials);
  verdict.wanted = ShowableText(std::move(verdict.wanted), check.credentials);
  verdict.remediation = ShowableText(std::move(verdict.remediation), check.credentials);
  verdict.remediation_before =
      ShowableText(std::move(verdict.remediation_before), check.credentials);
  verdict.remediation_after = ShowableText(std::move(verdict.remediation_after), check.credentials);
  verdict.exemption = ShowableText(std::move(verdict.exemption), check.credentials);
  if (verdict.decision == Decision::kCompliant) return verdict;
  verdict.reason = ShowableText(std::move(verdict.reason), check.credentials);
  DebugDecision(verdict, diagnostics);
  return verdict;
}

}  // namespace rule
