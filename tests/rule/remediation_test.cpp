// Remediation: the set request and the read back, what they may reach and
// what the verdict and the "Remediation: " line say, with the store
// scripted; through the check that starts it, and directly.
#include "rule/remediation.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/http/client.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/storage_client.h"
#include "rule/compliance.h"
#include "rule/policy.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"

namespace rule {
namespace {

using http_testing::FakeTransport;

// Runs bucket checks against a scripted store and compares which requests went out and what the
// verdict says. Each case queues replies on a fake transport, builds a bucket check and a policy,
// calls getComplianceType, then reads the transport's recorded requests and the verdict. The last
// test calls RemediateMissingConfiguration itself with a storage client and a ready-made query
// failure. Replies are queued in the order of the requests they answer: the query, the set request
// with its tries, then the read back.
constexpr char kBucket[] = "examplebucket-1250000000";
constexpr char kEndpoint[] = "cos.ap-guangzhou.myqcloud.com";
constexpr char kSecretKey[] = "compliance-secret-key";
constexpr char kToken[] = "compliance-session-token";
constexpr char kAes256[] =
    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
    "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault>"
    "</Rule></ServerSideEncryptionConfiguration>";

// A transport failure before the request left.
common::Status NotSent() {
  // The NothingSent detail is what sets this failure apart from a lost reply: if each try of the
  // set request ends like this, the store cannot have changed, and the verdict says "failed"
  // rather than "outcome unknown".
  return common::Status::WithDetail(common::http::kNetworkError, "connection refused",
                                    common::http::NothingSent{});
}

TEST(RemediationTest, RequestsSentAndDecisionPerStoreAnswer) {
  // The script lambdas below capture this string and kms_key_1 by reference and run later in the
  // loop, so both must stay alive as long as the table is used.
  const std::string no_configuration = "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>";
  const std::string kms_key_1 =
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm>KMS</SSEAlgorithm><KMSMasterKeyID>key-1</KMSMasterKeyID>"
      "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>";
  struct Case {
    const char* name;
    // Raw rule parameters, turned into a policy by ReadPolicy in the loop, so each row also covers
    // how Remediate, KMSMasterKeyID and SSEAlgorithm are read together.
    std::map<std::string, std::string> parameters;
    std::function<void(FakeTransport*)> script;
    // Methods of the requests in order, with a repeated try listed again: GET, PUT, PUT, PUT is
    // one query and three tries of the set request, with no read back.
    std::vector<std::string> methods;
    const char* compliance_type;
    std::string found;
    // Empty in the rows of this table that send no PUT. Other tests here expect a "not attempted:
    // ..." text where a missing configuration was found but the set request was held back.
    std::string remediation;
  };
  const Case cases[] = {
      {"no configuration: set, read back",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) { t->Reply(404, no_configuration).Reply(200).Reply(200, kAes256); },
       {"GET", "PUT", "GET"},
       "COMPLIANT",
       "remediated: SSEAlgorithm: AES256 (was: no encryption configuration)",
       "default encryption set to AES256"},
      {"KMS with the first listed key",
       {{"Remediate", "kms"}, {"KMSMasterKeyID", "key-1,key-2"}},
       [&](FakeTransport* t) { t->Reply(404, no_configuration).Reply(200).Reply(200, kms_key_1); },
       {"GET", "PUT", "GET"},
       "COMPLIANT",
       "remediated: SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (was: no encryption configuration)",
       "default encryption set to KMS (key key-1)"},
      {"a configuration the policy accepts",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) { t->Reply(200, kAes256); },
       {"GET"},
       "COMPLIANT",
       "SSEAlgorithm: AES256",
       ""},
      {"a configuration the policy rejects is never changed",
       {{"Remediate", "KMS"}, {"SSEAlgorithm", "KMS"}},
       [&](FakeTransport* t) { t->Reply(200, kAes256); },
       {"GET"},
       "NON_COMPLIANT",
       "SSEAlgorithm: AES256",
       ""},
      {"403 on the query",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) { t->Reply(403, "<Error><Code>AccessDenied</Code></Error>"); },
       {"GET"},
       "NON_COMPLIANT",
       "query failed: 403 AccessDenied",
       ""},
      {"no such bucket",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) { t->Reply(404, "<Error><Code>NoSuchBucket</Code></Error>"); },
       {"GET"},
       "NON_COMPLIANT",
       "query failed: 404 NoSuchBucket",
       ""},
      {"an empty 2xx",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) { t->Reply(200); },
       {"GET"},
       "NON_COMPLIANT",
       "no ServerSideEncryptionConfiguration in the reply",
       ""},
      {"403 on the set",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) {
         // A 403 on the set request is final after one PUT, whereas the 503 in the next row is
         // tried three times. No read back follows either of them.
         t->Reply(404, no_configuration).Reply(403, "<Error><Code>AccessDenied</Code></Error>");
       },
       {"GET", "PUT"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration); remediation failed: 403 "
       "AccessDenied",
       "failed: 403 AccessDenied"},
      {"503 on every try of the set",
       {{"Remediate", "SM4"}},
       [&](FakeTransport* t) { t->Reply(404, no_configuration).Reply(503).Reply(503).Reply(503); },
       {"GET", "PUT", "PUT", "PUT"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration); remediation failed: 503",
       "failed: 503"},
      {"no reply to the set: it may have reached the store",
       {{"Remediate", "SM4"}},
       [&](FakeTransport* t) { t->Reply(404, no_configuration).Fail("a").Fail("b").Fail("c"); },
       {"GET", "PUT", "PUT", "PUT"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration); remediation outcome "
       "unknown: no usable reply (the store may have applied it)",
       "outcome unknown: no usable reply (the store may have applied it)"},
      {"the set's reply came too late",
       {{"Remediate", "SM4"}},
       [&](FakeTransport* t) {
         // The middle try surely never left, but the two around it may have reached the store. One
         // such doubtful try is enough to make the outcome unknown, so the order of the failures
         // must not decide the text.
         t->Reply(404, no_configuration)
             .Queue(common::Status::Error(common::http::kTimeoutError, "late"))
             .Queue(NotSent())
             .Queue(common::Status::Error(common::http::kTimeoutError, "late"));
       },
       {"GET", "PUT", "PUT", "PUT"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration); remediation outcome "
       "unknown: no reply in time (the store may have applied it)",
       "outcome unknown: no reply in time (the store may have applied it)"},
      {"the set request never left",
       {{"Remediate", "SM4"}},
       [&](FakeTransport* t) {
         // Same three tries as above, but each carries NothingSent. Nothing can have been applied,
         // so the text is a plain failure without the note that the store may have applied it.
         t->Reply(404, no_configuration).Queue(NotSent()).Queue(NotSent()).Queue(NotSent());
       },
       {"GET", "PUT", "PUT", "PUT"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration); remediation failed: no "
       "usable reply from the object store",
       "failed: no usable reply from the object store"},
      {"the read back shows another accepted algorithm",
       {{"Remediate", "AES256"}, {"SSEAlgorithm", "AES256,SM4"}},
       [&](FakeTransport* t) {
         // The verdict follows the read back, not the request: AES256 was asked for, SM4 is found,
         // and since the policy accepts both the bucket is COMPLIANT. The remediation text still
         // has to tell of the difference.
         t->Reply(404, no_configuration)
             .Reply(200)
             .Reply(200,
                    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
                    "<SSEAlgorithm>SM4</SSEAlgorithm></ApplyServerSideEncryptionByDefault>"
                    "</Rule></ServerSideEncryptionConfiguration>");
       },
       {"GET", "PUT", "GET"},
       "COMPLIANT",
       "remediated: SSEAlgorithm: SM4 (was: no encryption configuration)",
       "default encryption set: asked for AES256, the read back shows SSEAlgorithm: SM4"},
      {"set accepted, the read back still shows none",
       {{"Remediate", "AES256"}},
       [&](FakeTransport* t) {
         // A 200 to the set request is no proof by itself. The read back finds the same 404 as
         // before, so the bucket stays NON_COMPLIANT and both texts say what was seen.
         t->Reply(404, no_configuration).Reply(200).Reply(404, no_configuration);
       },
       {"GET", "PUT", "GET"},
       "NON_COMPLIANT",
       "remediation set AES256, read back: no encryption configuration (404 "
       "NoSuchEncryptionConfiguration) (was: no encryption configuration)",
       "set request accepted, but the read back shows: no encryption configuration (404 "
       "NoSuchEncryptionConfiguration)"},
      {"without Remediate nothing is set",
       {{"Annotate", "true"}},
       [&](FakeTransport* t) { t->Reply(404, no_configuration); },
       {"GET"},
       "NON_COMPLIANT",
       "no encryption configuration (404 NoSuchEncryptionConfiguration)",
       ""},
      {"a remedy that cannot be applied sends nothing",
       {{"Remediate", "AES256"}, {"SSEAlgorithm", "KMS"}},
       [&](FakeTransport*) {},
       {},
       "NON_COMPLIANT",
       "not queried: rule parameter \"Remediate\" sets AES256, which the policy does not accept "
       "(SSEAlgorithm: KMS)",
       ""},
  };
  for (const Case& c : cases) {
    // A fresh transport for each row keeps the recorded requests and any unused replies of one row
    // out of the next.
    FakeTransport transport;
    c.script(&transport);
    PolicyReading parameters = ReadPolicy(c.parameters);
    BucketCheck check;
    check.bucket_name = kBucket;
    check.endpoint = kEndpoint;
    check.credentials = common::Credentials{"AKIDcompliance", kSecretKey, kToken};
    // The policy is handed on as a Result, without a test here whether the parameters could be
    // read. The last row relies on this: its contradictory parameters must come back as a "not
    // queried" verdict with no request sent.
    const common::Result<Policy> policy = std::move(parameters.policy);
    env_testing::FakeMachine machine;
    const Verdict verdict =
        getComplianceType(check, policy, transport, machine.env(), common::Diagnostics());
    std::vector<std::string> methods;
    for (const common::http::HttpRequest& request : transport.requests) {
      methods.push_back(request.method);
    }
    // Comparing the whole list checks number and order at once, so an extra try, a missing read
    // back or a PUT before the GET each fail the row.
    EXPECT_EQ(methods, c.methods) << c.name;
    EXPECT_STREQ(verdict.compliance_type(), c.compliance_type) << c.name;
    EXPECT_EQ(verdict.found, c.found) << c.name;
    EXPECT_EQ(verdict.remediation, c.remediation) << c.name;
  }
}

// Remediation reads and changes only the evaluated bucket: a set request
// follows only the bucket's own, clean 404 NoSuchEncryptionConfiguration;
// the set request and the read back follow no redirect. Other buckets get
// at most the query's GETs.
TEST(RemediationTest, ChangesAndReadsOnlyTheEvaluatedBucket) {
  // The host is the bucket name, a dot and the endpoint, here
  // examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com. The other host differs only in its
  // bucket part, so a request that strays shows up in the host alone.
  const std::string own = std::string(kBucket) + "." + kEndpoint;
  const std::string other = std::string("otherbucket-1250000000.") + kEndpoint;
  const std::string no_configuration = "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>";
  const std::string to_other = "https://" + other + "/?encryption";
  // Builds a redirect to the other bucket's encryption address. Only the status varies, so the
  // rows differ in when the redirect comes and which kind it is.
  auto redirect = [&](int status) {
    return http_testing::MakeReply(status, "", {{"Location", to_other}});
  };
  struct Case {
    std::string name;
    // Replies in the order they are used up. If a redirect were followed where it must not be, an
    // additional request would appear in the recorded list.
    std::vector<common::Result<common::http::HttpReply>> replies;
    std::vector<std::string> requests;  // "METHOD host", in order
    const char* compliance_type;
    std::string remediation;
  };
  // In the first row the query may follow the 307, but the 404 then speaks for the other bucket
  // and must not lead to a PUT on either. In the second row the PUT was accepted, yet a redirected
  // read back confirms nothing, so the bucket stays NON_COMPLIANT.
  std::vector<Case> cases = {
      {"the query redirected to another bucket without configuration",
       {redirect(307), http_testing::MakeReply(404, no_configuration)},
       {"GET " + own, "GET " + other},
       "NON_COMPLIANT",
       "not attempted: the answer came through a redirect to " + other},
      {"the read back redirected",
       {http_testing::MakeReply(404, no_configuration), http_testing::MakeReply(200),
        redirect(307)},
       {"GET " + own, "PUT " + own, "GET " + own},
       "NON_COMPLIANT",
       "set request accepted, but not confirmed: the read back was answered with a redirect "
       "(307), not by the bucket itself"},
  };
  // Adds one row for each of the five statuses. The expected requests end with the PUT: the
  // redirect is neither followed nor tried again, and no read back is made, whether or not the
  // status would keep the method.
  for (int status : {301, 302, 303, 307, 308}) {
    cases.push_back({"the set request answered " + std::to_string(status),
                     {http_testing::MakeReply(404, no_configuration), redirect(status)},
                     {"GET " + own, "PUT " + own},
                     "NON_COMPLIANT",
                     "failed: the store answered the set request with a redirect (" +
                         std::to_string(status) + "), which is not followed"});
  }
  for (const Case& c : cases) {
    FakeTransport transport;
    for (const auto& reply : c.replies) transport.Queue(reply);
    BucketCheck check;
    check.bucket_name = kBucket;
    check.endpoint = kEndpoint;
    Policy policy;
    // The remedy is set directly, without ReadPolicy, and std::nullopt stands for no key id. The
    // policy's other members keep their defaults.
    policy.remedy = Remedy{"AES256", std::nullopt};
    env_testing::FakeMachine machine;
    const Verdict verdict =
        getComplianceType(check, policy, transport, machine.env(), common::Diagnostics());
    std::vector<std::string> requests;
    for (const common::http::HttpRequest& request : transport.requests) {
      // The host is recorded with the method because a PUT to the wrong bucket would look right by
      // its method alone.
      requests.push_back(request.method + " " + request.host);
    }
    EXPECT_EQ(requests, c.requests) << c.name;
    EXPECT_STREQ(verdict.compliance_type(), c.compliance_type) << c.name;
    EXPECT_EQ(verdict.remediation, c.remediation) << c.name;
  }
}

// Only a clean answer opens the way to a set request: a 404 whose error
// document is cut off, holds two codes, or comes in a coding the client
// cannot read sends nothing more, and the bucket stays NON_COMPLIANT.
TEST(RemediationTest, NearMissesOfTheNoConfigurationAnswerSetNothing) {
  struct Case {
    const char* name;
    common::http::HttpReply reply;
    std::string remediation;
  };
  // Each reply has status 404 and contains the text NoSuchEncryptionConfiguration, so a check of
  // the status and a search for the code would let them all through. The first leaves Message and
  // Error open, the second puts another code before the expected one, and the third has a readable
  // body that its Content-Encoding header declares to be br.
  const Case cases[] = {
      {"unclosed",
       http_testing::MakeReply(404,
                               "<?xml version=\"1.0\"?><Error><Code>NoSuchEncryptionConfiguration"
                               "</Code><Message>none"),
       "not attempted: the answer's error document is not well-formed XML"},
      {"two codes",
       http_testing::MakeReply(404,
                               "<Error><Code>NoSuchBucket</Code>"
                               "<Code>NoSuchEncryptionConfiguration</Code></Error>"),
       "not attempted: the answer's error document holds 2 Code elements"},
      {"marked br",
       http_testing::MakeReply(404, "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>",
                               {{"Content-Encoding", "br"}}),
       "not attempted: the body of its 404 answer could not be read (Content-Encoding not "
       "support: br)"},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    transport.Queue(c.reply);
    BucketCheck check;
    check.bucket_name = kBucket;
    check.endpoint = kEndpoint;
    Policy policy;
    policy.remedy = Remedy{"AES256", std::nullopt};
    env_testing::FakeMachine machine;
    const Verdict verdict =
        getComplianceType(check, policy, transport, machine.env(), common::Diagnostics());
    // The single request is the query's GET. One more would mean that a doubtful answer had been
    // taken as leave to change the bucket.
    EXPECT_EQ(transport.requests.size(), 1u) << c.name;
    EXPECT_EQ(verdict.decision, Decision::kNonCompliant) << c.name;
    EXPECT_EQ(verdict.remediation, c.remediation) << c.name;
  }
}

// The set and the read back come out of the query's time: with too little
// left after the query, the set request is not sent.
TEST(RemediationTest, TooLittleTimeLeftSendsNoSetRequest) {
  const auto now = common::DeadlineClock::now();
  // No deadline means there is time enough. With one, exactly 1 s left passes and 999 ms does not,
  // even though the last argument is only 10 ms.
  EXPECT_TRUE(LeavesTimeToRemediate(std::nullopt, now, std::chrono::seconds(5)));
  EXPECT_TRUE(
      LeavesTimeToRemediate(now + std::chrono::seconds(1), now, std::chrono::milliseconds(10)));
  EXPECT_FALSE(LeavesTimeToRemediate(now + std::chrono::milliseconds(999), now,
                                     std::chrono::milliseconds(10)));
  // A longer last argument raises the need above that one second: 5 s left is more than one span
  // of 3 s but less than two, and is refused.
  EXPECT_FALSE(LeavesTimeToRemediate(now + std::chrono::seconds(5), now, std::chrono::seconds(3)));

  FakeTransport transport;
  transport.Reply(404, "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>");
  BucketCheck check;
  check.bucket_name = kBucket;
  check.endpoint = kEndpoint;
  Policy policy;
  policy.remedy = Remedy{"AES256", std::nullopt};
  // 500 ms is plenty for the scripted query but below the one second required above, so the check
  // gets its 404 and then stops. The time is read afresh here because the deadline should count
  // from the call, not from the start of the test.
  check.deadline = common::DeadlineClock::now() + std::chrono::milliseconds(500);
  env_testing::FakeMachine machine;
  const Verdict verdict =
      getComplianceType(check, policy, transport, machine.env(), common::Diagnostics());
  EXPECT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  EXPECT_EQ(verdict.remediation,
            "not attempted: too little time left before the invocation's deadline");
}

// Directly: the verdict's texts name what was there before and what the
// read back showed after; a key that fails the requirements is never set.
TEST(RemediationTest, RemediatesTheClientsBucketAndSaysWhatItSaw) {
  FakeTransport transport;
  // The query is not repeated in a direct call, so the first reply answers the PUT and the second
  // the read back.
  transport.Reply(200).Reply(200, kAes256);
  objectstorage::StorageBaseUrls urls;
  urls.bucket_url = objectstorage::BucketUrl(kBucket, kEndpoint).value();
  objectstorage::StorageClient client(
      urls, common::http::Client(&transport, objectstorage::StorageRedirectRefusal));
  // Builds the status of a clean 404 by hand: a well-formed error document with exactly one code,
  // the missing configuration. The lambda is called on the spot so that the result can be const.
  const common::Status query_failure = objectstorage::ErrorReplyStatus([] {
    objectstorage::StorageErrorResponse response;
    response.Code = "NoSuchEncryptionConfiguration";
    response.code_count = 1;
    response.error_document = true;
    response.reply.status = 404;
    return response;
  }());
  const KeyLookup no_keys = [](const std::string&) { return KeyFinding{}; };
  Verdict verdict = RemediateMissingConfiguration(&client, Remedy{"AES256", std::nullopt}, Policy{},
                                                  query_failure, std::nullopt,
                                                  std::chrono::milliseconds(5), no_keys);
  EXPECT_EQ(verdict.decision, Decision::kCompliant);
  EXPECT_EQ(verdict.remediation, "default encryption set to AES256");
  // The before text comes from the query failure passed in and the after text from the read back,
  // so the two can be told apart in the verdict.
  EXPECT_EQ(verdict.remediation_before,
            "no encryption configuration (404 NoSuchEncryptionConfiguration)");
  EXPECT_EQ(verdict.remediation_after, "SSEAlgorithm: AES256");
  // Must be an ASSERT, as the next line indexes the list and would read outside it if nothing had
  // been sent.
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0].method, "PUT");

  Policy requiring;
  requiring.algorithms = {"KMS"};
  requiring.key_requirements.enabled = true;
  FakeTransport untouched;
  // A second client on its own transport, so that the PUT recorded above cannot hide or fake a
  // request made for the failing key.
  objectstorage::StorageClient other(
      urls, common::http::Client(&untouched, objectstorage::StorageRedirectRefusal));
  // Reports a failed finding for whatever key is asked about. The verdict below quotes the short
  // reason, "key Disabled", in brackets, not the longer sentence.
  const KeyLookup disabled = [](const std::string& key) {
    return KeyFinding{false, "key Disabled", "the KMS key " + key + " is Disabled"};
  };
  // The query failure is the same one that led to a PUT above and there is again no deadline, so
  // the failing key is what holds the set request back.
  verdict = RemediateMissingConfiguration(&other, Remedy{"KMS", "key-1"}, requiring, query_failure,
                                          std::nullopt, std::chrono::milliseconds(5), disabled);
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  EXPECT_EQ(verdict.remediation,
            "not attempted: the KMS key key-1 fails the key requirements (key Disabled)");
  EXPECT_TRUE(untouched.requests.empty());
}

}  // namespace
}  // namespace rule
