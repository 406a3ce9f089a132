// Judging a bucket's configuration against the policy, and the texts an
// annotated evaluation shows.
#include "rule/judgement.h"

#include <gtest/gtest.h>

#include <string>

#include "objectstorage/storage_error.h"

namespace rule {
namespace {

using objectstorage::BucketEncryptionResult;

// A decoded body with one rule per (algorithm, key id) pair; a key id of
// nullptr leaves KMSMasterKeyID out.
BucketEncryptionResult Configuration(
    std::initializer_list<std::pair<const char*, const char*>> rules) {
  // The body goes through the real decoder instead of the result being filled by hand, so the
  // tests also cover what becomes of padded texts and missing elements.
  std::string body = "<ServerSideEncryptionConfiguration>";
  for (const auto& [algorithm, key_id] : rules) {
    body += "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>" + std::string(algorithm) +
            "</SSEAlgorithm>";
    if (key_id != nullptr) body += "<KMSMasterKeyID>" + std::string(key_id) + "</KMSMasterKeyID>";
    body += "</ApplyServerSideEncryptionByDefault></Rule>";
  }
  body += "</ServerSideEncryptionConfiguration>";
  BucketEncryptionResult result;
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns a result.
  EXPECT_TRUE(objectstorage::DecodeBucketEncryption(body, &result).ok()) << body;
  return result;
}

// For parameters that must form a usable policy; the test of refused parameters calls ReadPolicy
// itself.
Policy Read(std::map<std::string, std::string> parameters) {
  PolicyReading reading = ReadPolicy(parameters);
  EXPECT_TRUE(reading.policy.ok()) << reading.policy.status().message();
  // A failed reading holds no policy to dereference. The default one lets the test run on, already
  // marked as failed by the check above.
  return reading.policy.ok() ? *reading.policy : Policy{};
}

// Policies x configurations: 'C' compliant, 'N' not.
TEST(JudgementTest, DecisionTable) {
  // The position in this array is the column in each decisions string below, so a configuration
  // inserted here shifts the letters of all rows.
  const BucketEncryptionResult configurations[] = {
      Configuration({{"AES256", nullptr}}),
      Configuration({{"KMS", "key-1"}}),
      Configuration({{"KMS", "key-9"}}),
      Configuration({{"KMS", nullptr}}),
      Configuration({{"SM4", nullptr}}),
      // Pretty-printed texts, a KMS rule in other letter case.
      Configuration({{"\n  kms ", " key-1\n"}}),
      // The second rule is the one that complies.
      Configuration({{"AES256", nullptr}, {"KMS", "key-2"}}),
  };
  struct Row {
    std::map<std::string, std::string> parameters;
    const char* decisions;
  };
  // SSEAlgorithm=KMS gives NCCCNCC: AES256 alone and SM4 alone fail, KMS passes with or without a
  // key id, and the last bucket passes through its second rule. KMSMasterKeyID=key-1 alone gives
  // NCNNNCN, so a key list by itself also turns away AES256 and SM4. With SM4 listed beside KMS,
  // the SM4 bucket passes without a key id, because the key list binds KMS rules only.
  const Row rows[] = {
      {{}, "CCCCCCC"},
      {{{"Annotate", "true"}}, "CCCCCCC"},
      {{{"SSEAlgorithm", "KMS"}}, "NCCCNCC"},
      {{{"SSEAlgorithm", "kms, sm4"}}, "NCCCCCC"},
      {{{"KMSMasterKeyID", "key-1"}}, "NCNNNCN"},
      {{{"SSEAlgorithm", "KMS,SM4"}, {"KMSMasterKeyID", " key-1 , key-2 "}}, "NCNNCCC"},
      {{{"SSEAlgorithm", "AES256"}}, "CNNNNNC"},
      // Key ids compare exactly.
      {{{"KMSMasterKeyID", "KEY-1"}}, "NNNNNNN"},
  };
  for (const Row& row : rows) {
    const Policy policy = Read(row.parameters);
    std::string decisions;
    for (const BucketEncryptionResult& configuration : configurations) {
      decisions +=
          JudgeConfiguration(configuration, policy).decision == Decision::kCompliant ? 'C' : 'N';
    }
    EXPECT_EQ(decisions, row.decisions) << testing::PrintToString(row.parameters);
  }
}

TEST(JudgementTest, TextsOfAJudgedConfiguration) {
  const Policy kms_keys = Read({{"SSEAlgorithm", "KMS,SM4"}, {"KMSMasterKeyID", "key-1,key-2"}});
  // Each rule fails for its own reason: AES256 is not a listed algorithm, key-9 is not a listed
  // key, and the last KMS rule names no key.
  Verdict verdict = JudgeConfiguration(
      Configuration({{"AES256", nullptr}, {"KMS", "key-9"}, {"KMS", nullptr}}), kms_keys);
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  // Rules appear in document order. A missing key id is shown as (none) for KMS but not mentioned
  // for AES256.
  EXPECT_EQ(verdict.found,
            "SSEAlgorithm: AES256; SSEAlgorithm: KMS, KMSMasterKeyID: key-9; SSEAlgorithm: KMS, "
            "KMSMasterKeyID: (none)");
  EXPECT_EQ(verdict.wanted, "SSEAlgorithm: KMS, SM4; KMSMasterKeyID of KMS rules: key-1, key-2");
  EXPECT_EQ(verdict.reason,
            "no rule of the encryption configuration is accepted by the policy "
            "(found " +
                verdict.found + "; wanted " + verdict.wanted + ")");
  EXPECT_EQ(verdict.property, kJudgedProperty);
  // A policy with lists is reported with In; the default policy below, which takes any algorithm,
  // with NotEmpty.
  EXPECT_EQ(verdict.comparison, "In");

  verdict = JudgeConfiguration(Configuration({{"SM4", nullptr}}), Policy{});
  EXPECT_EQ(verdict.decision, Decision::kCompliant);
  EXPECT_EQ(verdict.reason, "");
  EXPECT_EQ(verdict.found, "SSEAlgorithm: SM4");
  EXPECT_EQ(verdict.wanted, "SSEAlgorithm: any");
  EXPECT_EQ(verdict.comparison, "NotEmpty");
}

// Without an algorithm the old reasons stand, whatever the policy.
TEST(JudgementTest, ConfigurationsWithoutAlgorithm) {
  struct Case {
    const char* body;
    const char* reason;
    const char* found;
  };
  // One case for each level at which the algorithm can be missing: no root element, a root without
  // rules, and rules without an algorithm. An empty body still decodes successfully, and an
  // SSEAlgorithm holding just a space counts as empty.
  const Case cases[] = {
      {"", "the reply holds no ServerSideEncryptionConfiguration",
       "no ServerSideEncryptionConfiguration in the reply"},
      {"<ServerSideEncryptionConfiguration/>", "the encryption configuration holds no rule",
       "encryption configuration without rules"},
      {"<ServerSideEncryptionConfiguration><Rule/><Rule><ApplyServerSideEncryptionByDefault>"
       "<SSEAlgorithm> </SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
       "</ServerSideEncryptionConfiguration>",
       "no rule of the encryption configuration names a default-encryption algorithm",
       "SSEAlgorithm: (empty); SSEAlgorithm: (empty)"},
  };
  for (const Case& c : cases) {
    for (const Policy& policy : {Policy{}, Read({{"SSEAlgorithm", "KMS"}})}) {
      BucketEncryptionResult result;
      ASSERT_TRUE(objectstorage::DecodeBucketEncryption(c.body, &result).ok());
      Verdict verdict = JudgeConfiguration(result, policy);
      EXPECT_EQ(verdict.decision, Decision::kNonCompliant) << c.body;
      EXPECT_EQ(verdict.reason, c.reason) << c.body;
      EXPECT_EQ(verdict.found, c.found) << c.body;
    }
  }
}

// A rule past the ones the decoder keeps is counted, not matched: the
// bucket fails closed under a list, and complies as it always did without one.
TEST(JudgementTest, RulesPastTheKeptOnesAreNotMatchedAgainstLists) {
  std::string body = "<ServerSideEncryptionConfiguration>";
  // Empty rules take up all the kept places, so the KMS rule that follows is the first one past
  // the limit.
  for (size_t i = 0; i < objectstorage::kMaxKeptRules; ++i) body += "<Rule/>";
  body +=
      "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>KMS</SSEAlgorithm>"
      "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>";
  BucketEncryptionResult result;
  ASSERT_TRUE(objectstorage::DecodeBucketEncryption(body, &result).ok());
  EXPECT_EQ(result.rules.size(), objectstorage::kMaxKeptRules);
  // None of the kept rules names an algorithm, so this verdict rests on what the decoder records
  // besides the rules list.
  EXPECT_EQ(JudgeConfiguration(result, Policy{}).decision, Decision::kCompliant);
  Verdict verdict = JudgeConfiguration(result, Read({{"SSEAlgorithm", "KMS"}}));
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  EXPECT_NE(verdict.found.find("; ... (1 more rules)"), std::string::npos);
}

TEST(JudgementTest, FailedQueriesShowTheStoresStatusAndCode) {
  // A reply with a well-formed error document, from the bucket itself
  // unless `redirected_to` names the host a redirect led to.
  auto reply = [](int status, std::string code, std::string redirected_to = "") {
    objectstorage::StorageErrorResponse response;
    // Must come before the next line: once code has been moved from, its emptiness no longer tells
    // whether a code was given.
    response.code_count = code.empty() ? 0 : 1;
    response.Code = std::move(code);
    response.error_document = true;
    response.reply.status = status;
    if (!redirected_to.empty()) {
      // The host in the expected text is taken from the URL of the final request, so both the
      // count and the URL are set for a redirect.
      response.reply.redirects = 1;
      response.reply.request_url = "https://" + redirected_to + "/?encryption";
    }
    return objectstorage::ErrorReplyStatus(std::move(response));
  };
  struct Case {
    common::Status failure;
    const char* found;
  };
  // A 404 NoSuchEncryptionConfiguration means "no encryption configuration" only when the bucket
  // itself sent it; after a redirect the same reply is a failed query. With several attempts the
  // last one decides: a network error then 503 shows the 503, while 503 then a timeout shows no
  // usable reply.
  const Case cases[] = {
      {reply(404, "NoSuchEncryptionConfiguration"),
       "no encryption configuration (404 NoSuchEncryptionConfiguration)"},
      {reply(404, "NoSuchEncryptionConfiguration", "other-1.cos.ap-x.myqcloud.com"),
       "query failed: 404 NoSuchEncryptionConfiguration from other-1.cos.ap-x.myqcloud.com after "
       "a redirect"},
      {reply(403, "AccessDenied"), "query failed: 403 AccessDenied"},
      {reply(403, ""), "query failed: 403"},
      {objectstorage::RetryErrorStatus(
           {{common::Status::Error("NetworkError", "refused"), reply(503, "ServiceUnavailable")}}),
       "query failed: 503 ServiceUnavailable"},
      {objectstorage::RetryErrorStatus(
           {{reply(503, "SlowDown"), common::Status::Error("TimeoutError", "late")}}),
       "query failed: no usable reply from the object store"},
      {objectstorage::RetryErrorStatus({{objectstorage::InvalidBucketError()}}),
       "not queried: the bucket address is refused"},
  };
  for (const Case& c : cases) {
    Verdict verdict = JudgeFailedQuery(c.failure, Policy{});
    EXPECT_EQ(verdict.decision, Decision::kNonCompliant) << c.found;
    // The reason keeps the failure's full message, while found is the short text made from status
    // and code.
    EXPECT_EQ(verdict.reason, c.failure.message()) << c.found;
    EXPECT_EQ(verdict.found, c.found);
    EXPECT_EQ(verdict.wanted, "SSEAlgorithm: any");
  }
}

TEST(JudgementTest, UnusablePolicyNamesTheProblemAndTheParameters) {
  // Only the first letter's case is wrong, yet the whole policy is refused. Ignoring the name
  // would leave a policy that accepts any algorithm.
  PolicyReading reading = ReadPolicy(std::map<std::string, std::string>{{"sseAlgorithm", "KMS"}});
  ASSERT_FALSE(reading.policy.ok());
  Verdict verdict = JudgeUnusablePolicy(reading.policy.status());
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  EXPECT_EQ(verdict.reason, reading.policy.status().message());
  EXPECT_EQ(verdict.found, "not queried: " + verdict.reason);
  EXPECT_EQ(verdict.property, kParametersProperty);
  // No configuration was compared with anything, so there is no operator to name, and the property
  // points at the parameters instead.
  EXPECT_EQ(verdict.comparison, "");
  EXPECT_NE(verdict.wanted.find("SSEAlgorithm, KMSMasterKeyID and Annotate spelled exactly"),
            std::string::npos);
}

}  // namespace
}  // namespace rule
