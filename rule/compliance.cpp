#include "rule/compliance.h"

#include "common/deadline.h"
#include "common/diagnostics.h"
#include "common/http/client.h"
#include "common/http/url.h"
#include "common/one_line.h"
#include "common/redaction.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/signing_transport.h"
#include "objectstorage/storage_client.h"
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

// One line on standard error, only with the debug switch on.
void DebugNonCompliant(const Verdict& verdict, const common::Diagnostics& diagnostics) {
  if (!diagnostics.debug) return;
  common::WriteDebugLine(diagnostics, "getComplianceType: " + std::string(kNonCompliant) + ": " +
                                          verdict.reason + "\n");
}

Verdict Decide(const BucketCheck& check, common::http::Transport& transport, const common::Env& env,
               cloudapi::KeyServiceClient* key_service) {
  const common::Deadline deadline =
      common::EarlierOf(check.deadline, common::DeadlineClock::now() + kQueryTimeLimit);
  if (!check.policy.ok()) return JudgeUnusablePolicy(check.policy.status());
  const Policy& policy = *check.policy;
  common::Result<common::http::Url> bucket_url =
      objectstorage::BucketUrl(check.bucket_name, check.endpoint);
  if (!bucket_url.ok()) return JudgeNotQueried(bucket_url.status().message(), policy);

  objectstorage::StorageBaseUrls base_urls;
  base_urls.bucket_url = std::move(bucket_url).value();
  objectstorage::SigningTransport signer(check.credentials, transport, env.wall_clock);
  objectstorage::StorageClient client(
      std::move(base_urls), common::http::Client(&signer, objectstorage::StorageRedirectRefusal));
  // Keys are described out of the query's share of the time.
  KeyInspector keys(key_service, policy.key_requirements, deadline);
  const common::DeadlineClock::time_point query_start = common::DeadlineClock::now();
  common::Result<objectstorage::BucketEncryptionResult> query =
      client.QueryBucketEncryption(deadline);
  if (query.ok()) {
    return JudgeKeys(JudgeConfiguration(*query, policy), *query, policy, keys.AsLookup());
  }
  if (!check.remedy) return JudgeFailedQuery(query.status(), policy);
  // Only a bucket that says itself, cleanly, that it has no configuration at
  // all is changed.
  if (ShowsNoEncryptionConfiguration(query.status())) {
    return RemediateMissingConfiguration(&client, *check.remedy, policy, query.status(), deadline,
                                         common::DeadlineClock::now() - query_start,
                                         keys.AsLookup());
  }
  Verdict verdict = JudgeFailedQuery(query.status(), policy);
  if (std::string doubt = DoubtOnNoEncryptionConfiguration(query.status()); !doubt.empty()) {
    verdict.remediation = "not attempted: " + doubt;
  }
  return verdict;
}

}  // namespace

Verdict getComplianceType(const BucketCheck& check, common::http::Transport& transport,
                          const common::Env& env, const common::Diagnostics& diagnostics,
                          cloudapi::KeyServiceClient* key_service) {
  Verdict verdict = Decide(check, transport, env, key_service);
  verdict.found = ShowableText(std::move(verdict.found), check.credentials);
  verdict.wanted = ShowableText(std::move(verdict.wanted), check.credentials);
  verdict.remediation = ShowableText(std::move(verdict.remediation), check.credentials);
  if (verdict.decision == Decision::kCompliant) return verdict;
  verdict.reason = ShowableText(std::move(verdict.reason), check.credentials);
  DebugNonCompliant(verdict, diagnostics);
  return verdict;
}

}  // namespace rule
