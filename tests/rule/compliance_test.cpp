/*
 * Runs getComplianceType against a scripted transport, so each verdict is checked together with
 * the requests that led to it and the debug line it printed. A test queues replies, sets the
 * check, policy or diagnostics, and then makes the call, either through the fixture's Check or
 * directly when it needs the whole Verdict. The request count matters as much as the verdict: it
 * tells a refusal before sending from a failed query, and a single try from a retried one. Replies
 * must be queued before the call, and captured error text is drained before each comparison that
 * expects an exact line.
 */
#include "rule/compliance.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rule/policy.h"
#include "rule/remediation.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"

namespace rule {
namespace {

using http_testing::FakeTransport;

// The lower-case name with its numeric suffix is needed for a request to go out: "examplebucket"
// alone and "ExampleBucket-1250000000" are both refused before sending, as
// NamesThatCannotFormTheHostSendNothing shows.
constexpr char kBucket[] = "examplebucket-1250000000";
constexpr char kEndpoint[] = "cos.ap-guangzhou.myqcloud.com";
// This and the token are distinctive texts, so that searching an output for them proves whether a
// credential leaked into it.
constexpr char kSecretKey[] = "compliance-secret-key";
constexpr char kToken[] = "compliance-session-token";

// Holds a valid check, a policy without parameters and a transport with nothing queued. GoogleTest
// builds a new fixture for each test, so tests may change these members freely without affecting
// one another.
class ComplianceTest : public testing::Test {
 protected:
  // Routes diagnostics into the fake machine's error stream, where tests read them back. The debug
  // switch is left alone, and tests that expect a line turn it on themselves.
  void SetUp() override {
    diagnostics_.sink = &machine_.err;
    check_.bucket_name = kBucket;
    check_.endpoint = kEndpoint;
    check_.credentials = common::Credentials{"AKIDcompliance", kSecretKey, kToken};
  }

  // The compliance type that the check gives through `transport`.
  std::string Check(common::http::Transport* transport,
                    std::chrono::milliseconds time_limit = std::chrono::seconds(60)) {
    // Works on a copy so that the time limit of one call does not stay in check_ and shorten a
    // later call in the same test.
    BucketCheck check = check_;
    // The earlier of the two deadlines wins: with a limit of -1 ms the result has already passed,
    // and a check_.deadline in the past still wins over the default 60 seconds.
    check.deadline = common::EarlierOf(check.deadline, common::DeadlineClock::now() + time_limit);
    return getComplianceType(check, policy_, *transport, env_, diagnostics_).compliance_type();
  }
  std::string Check() { return Check(&transport_); }

  // Must be declared before env_, because members are initialised in declaration order and env_
  // takes its reference from this object.
  env_testing::FakeMachine machine_;
  const common::Env& env_ = machine_.env();
  BucketCheck check_;
  // A Result rather than a plain Policy, since reading parameters can fail and the check has to
  // handle that too. The default policy accepts any named algorithm.
  common::Result<Policy> policy_ = Policy{};
  common::Diagnostics diagnostics_;
  FakeTransport transport_;
};

// The smallest reply that counts as encrypted: one rule whose default-encryption element names an
// algorithm.
constexpr char kAes256[] =
    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
    "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault>"
    "</Rule></ServerSideEncryptionConfiguration>";

// The baseline for the other tests: one signed GET is enough for a compliant verdict. It also
// fixes the request's shape, with the bucket as the first label of the host and the bare
// "encryption" query.
TEST_F(ComplianceTest, EncryptedBucketIsCompliant) {
  transport_.Reply(200, kAes256);
  EXPECT_EQ(Check(), "COMPLIANT");
  ASSERT_EQ(transport_.requests.size(), 1u);
  const common::http::HttpRequest& request = transport_.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url,
            "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption");
  EXPECT_EQ(request.host, "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com");
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // signature is left unchecked.
  EXPECT_EQ(
      request.headers.Get("Authorization")->rfind("q-sign-algorithm=sha1&q-ak=AKIDcompliance&", 0),
      0u);
  EXPECT_EQ(request.headers.Get("x-cos-security-token"), kToken);
}

// Without policy parameters the algorithm's value does not matter, only that it is not empty. The
// first body also carries an XML declaration, a namespace and a key id, none of which may disturb
// the reading.
TEST_F(ComplianceTest, AnyNamedAlgorithmInAnyRuleIsCompliant) {
  const char* bodies[] = {
      "<?xml version=\"1.0\"?>\n<ServerSideEncryptionConfiguration xmlns=\"http://x\"><Rule>"
      "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>KMS</SSEAlgorithm>"
      "<KMSMasterKeyID>key-1</KMSMasterKeyID></ApplyServerSideEncryptionByDefault></Rule>"
      "</ServerSideEncryptionConfiguration>",
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm>SM4</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
      "</ServerSideEncryptionConfiguration>",
      // The second rule has the algorithm; the first one's is empty.
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm></SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule><Rule>"
      "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>AES256</SSEAlgorithm>"
      "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>",
  };
  for (const char* body : bodies) {
    // A new transport for each body keeps a reply or request of one case from being counted in the
    // next.
    FakeTransport transport;
    transport.Reply(200, body);
    EXPECT_EQ(Check(&transport), "COMPLIANT") << body;
  }
}

// Successful replies that do not show encryption: a proxy that dropped the
// body, a connection closed after the headers, a rule without algorithm.
TEST_F(ComplianceTest, SuccessWithoutAnAlgorithmIsNonCompliantWithItsReason) {
  diagnostics_.debug = true;
  // The reason is compared twice, in the verdict and in the debug line, so a change of wording has
  // to be made here as well.
  struct Case {
    int status;
    const char* body;
    const char* reason;
  };
  // The cases go step by step deeper into the document: no root element, a root without a rule, a
  // rule without an algorithm. Position counts at each step: a Rule inside Other is not a rule of
  // the configuration, and an SSEAlgorithm placed directly in Rule is not a default-encryption
  // algorithm. An algorithm of one blank counts as none.
  const Case cases[] = {
      {200, "", "the reply holds no ServerSideEncryptionConfiguration"},
      {204, "", "the reply holds no ServerSideEncryptionConfiguration"},
      {200, "<?xml version=\"1.0\"?>\n<!-- nothing --> ",
       "the reply holds no ServerSideEncryptionConfiguration"},
      {200, "<ServerSideEncryptionConfiguration/>", "the encryption configuration holds no rule"},
      {200,
       "<ServerSideEncryptionConfiguration><Other><Rule/></Other>"
       "</ServerSideEncryptionConfiguration>",
       "the encryption configuration holds no rule"},
      {200, "<ServerSideEncryptionConfiguration><Rule/></ServerSideEncryptionConfiguration>",
       "no rule of the encryption configuration names a default-encryption algorithm"},
      {200,
       "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
       "<SSEAlgorithm> </SSEAlgorithm><KMSMasterKeyID>k</KMSMasterKeyID>"
       "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>",
       "no rule of the encryption configuration names a default-encryption algorithm"},
      {200,
       "<ServerSideEncryptionConfiguration><Rule><SSEAlgorithm>AES256</SSEAlgorithm></Rule>"
       "</ServerSideEncryptionConfiguration>",
       "no rule of the encryption configuration names a default-encryption algorithm"},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    transport.Reply(c.status, c.body);
    // Drops earlier output, so that the exact comparison below sees only this case's line.
    machine_.err.Take();
    Verdict verdict = getComplianceType(check_, policy_, transport, env_, diagnostics_);
    EXPECT_EQ(verdict.decision, Decision::kNonCompliant) << c.body;
    EXPECT_EQ(verdict.reason, c.reason) << c.body;
    EXPECT_EQ(machine_.err.Take(),
              std::string("getComplianceType: NON_COMPLIANT: ") + c.reason + "\n")
        << c.body;
    // A successful reply without an algorithm is a final answer and is not asked for again.
    EXPECT_EQ(transport.requests.size(), 1u) << c.body;
  }
}

// The request counts separate final answers from passing ones: 404, 403 and a 200 with an
// unexpected root are asked once, while 503 and transport failures are tried three times before
// the check gives up.
TEST_F(ComplianceTest, AnyFailedQueryIsNonCompliant) {
  struct Case {
    std::function<void(FakeTransport*)> script;
    size_t requests;
  };
  const Case cases[] = {
      {[](FakeTransport* t) {
         // The policy asks for no remediation here, so the missing configuration is only reported:
         // the one request is the query itself.
         t->Reply(404, "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>");
       },
       1},
      {[](FakeTransport* t) { t->Reply(403); }, 1},
      {[](FakeTransport* t) { t->Reply(200, "<Error/>"); }, 1},
      {[](FakeTransport* t) { t->Reply(503).Reply(503).Reply(503); }, 3},
      {[](FakeTransport* t) { t->Fail("refused").Fail("refused").Fail("refused"); }, 3},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    c.script(&transport);
    EXPECT_EQ(Check(&transport), "NON_COMPLIANT");
    EXPECT_EQ(transport.requests.size(), c.requests);
  }
}

// The bucket is encrypted, yet not as the parameters demand: the reply names AES256 and the policy
// wants KMS. Both sides must appear in the verdict's found and wanted texts and in the debug line.
TEST_F(ComplianceTest, PolicyDecidesOnTheQueriedConfiguration) {
  diagnostics_.debug = true;
  policy_ = ReadPolicy(std::map<std::string, std::string>{{"SSEAlgorithm", "KMS"}}).policy;
  transport_.Reply(200, kAes256);
  machine_.err.Take();
  Verdict verdict = getComplianceType(check_, policy_, transport_, env_, diagnostics_);
  EXPECT_EQ(verdict.decision, Decision::kNonCompliant);
  EXPECT_EQ(machine_.err.Take(),
            "getComplianceType: NON_COMPLIANT: no rule of the encryption configuration is "
            "accepted by the policy (found SSEAlgorithm: AES256; wanted SSEAlgorithm: KMS)\n");
  EXPECT_EQ(verdict.found, "SSEAlgorithm: AES256");
  EXPECT_EQ(verdict.wanted, "SSEAlgorithm: KMS");
}

// Parameters that cannot be applied decide before anything is sent.
TEST_F(ComplianceTest, UnusablePolicySendsNothingAndSaysWhy) {
  // The blank after the parameter name is the point of this test: a misspelt key must not be
  // ignored, or the rule would run with a looser policy than was asked for.
  policy_ = ReadPolicy(std::map<std::string, std::string>{{"SSEAlgorithm ", "KMS"}}).policy;
  // A compliant answer stands ready, so a check that ignored the unusable policy would return
  // COMPLIANT and fail the next expectation.
  transport_.Reply(200, kAes256);
  machine_.err.Take();
  EXPECT_EQ(Check(), "NON_COMPLIANT");
  EXPECT_EQ(machine_.err.Take(), "");
  EXPECT_TRUE(transport_.requests.empty());

  // The same check again with debugging on: the verdict stays the same and only the explanation is
  // added.
  diagnostics_.debug = true;
  machine_.err.Take();
  EXPECT_EQ(Check(), "NON_COMPLIANT");
  EXPECT_EQ(machine_.err.Take(),
            "getComplianceType: NON_COMPLIANT: rule parameter \"SSEAlgorithm \" is misspelt: the "
            "rule reads \"SSEAlgorithm\" (exact letter case, no blanks)\n");
  EXPECT_TRUE(transport_.requests.empty());
}

// The annotation texts are cut like the reason: a store that echoes the
// session token into its error code does not get it into Config.
TEST_F(ComplianceTest, AnnotationTextsHoldNoCredential) {
  // Puts the token inside the error code, since that code is copied into the found text. Only the
  // token is replaced, so "Denied-" survives and the text stays useful.
  transport_.Reply(403, std::string("<Error><Code>Denied-") + kToken + "</Code></Error>");
  Verdict verdict = getComplianceType(check_, policy_, transport_, env_, diagnostics_);
  EXPECT_EQ(verdict.found, "query failed: 403 Denied-[redacted]");
}

// Missing credentials do not stop the check: the request goes out without an Authorization header,
// and the store's answer decides.
TEST_F(ComplianceTest, EmptyCredentialsStillQueryUnsigned) {
  check_.credentials = common::Credentials{};
  transport_.Reply(200, kAes256);
  EXPECT_EQ(Check(), "COMPLIANT");
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_FALSE(transport_.requests[0].headers.Has("Authorization"));
}

TEST_F(ComplianceTest, NamesThatCannotFormTheHostSendNothing) {
  struct Case {
    const char* bucket;
    const char* endpoint;
  };
  // Each case spoils one of the two names and leaves the other valid, so a refusal can be traced
  // to the spoilt one. They cover characters that would change the URL's meaning, such as a slash,
  // an at sign, a colon or a percent sign, and also empty labels, dots at either end and bytes
  // outside ASCII.
  const Case cases[] = {
      {"", kEndpoint},
      {"bucket/x", kEndpoint},
      {"user@bucket", kEndpoint},
      {"bucket:443", kEndpoint},
      {"bucket.x", kEndpoint},
      {"bucket x", kEndpoint},
      {"bucket%2F", kEndpoint},
      {"bucket_1", kEndpoint},
      {kBucket, "cos.ap guangzhou.myqcloud.com"},
      {kBucket, "cos.ap/gz.myqcloud.com"},
      {kBucket, "cos..myqcloud.com"},
      {kBucket, "cos.ap_gz.myqcloud.com"},
      {kBucket, "cos.\xc3\xa9.myqcloud.com"},
      {kBucket, ".cos.ap-gz.myqcloud.com"},
      {kBucket, "cos.ap-gz.myqcloud.com."},
      {kBucket, "cos.ap-gz.myqcloud.com:80"},
      {kBucket, ""},
      // Passes the name check, fails the storage client's address check.
      {"ExampleBucket-1250000000", kEndpoint},
      {"examplebucket", kEndpoint},
  };
  for (const Case& c : cases) {
    check_.bucket_name = c.bucket;
    check_.endpoint = c.endpoint;
    FakeTransport transport;
    // This reply has no body and would be non-compliant even if it were fetched, so the empty
    // request list below is what proves the refusal.
    transport.Reply(200);
    EXPECT_EQ(Check(&transport), "NON_COMPLIANT") << c.bucket << " " << c.endpoint;
    EXPECT_TRUE(transport.requests.empty()) << c.bucket << " " << c.endpoint;
  }
}

// An expired deadline has to prevent even the first try. The verdict alone would not show this,
// because the queued 200 has no body and is non-compliant as well.
TEST_F(ComplianceTest, TriesAfterTheTimeLimitFailAtOnce) {
  transport_.Reply(200);
  EXPECT_EQ(Check(&transport_, std::chrono::milliseconds(-1)), "NON_COMPLIANT");
  EXPECT_TRUE(transport_.requests.empty());

  // So do tries after the invocation's deadline.
  check_.deadline = common::DeadlineClock::now() - std::chrono::seconds(1);
  // This call has the default 60 seconds, so only the invocation's own deadline can have stopped
  // it.
  EXPECT_EQ(Check(), "NON_COMPLIANT");
  EXPECT_TRUE(transport_.requests.empty());
}

TEST_F(ComplianceTest, DebugLineNamesTheFailureWithoutSecrets) {
  // Its failure text echoes the signed headers, as a careless lower layer
  // might.
  FakeTransport transport;
  // A function answers instead of a queued reply because the failure text has to quote the headers
  // of the actual request, which are not known beforehand.
  transport.AnswerWith(
      [](const common::http::HttpRequest& request, int) -> common::Result<common::http::HttpReply> {
        return common::Status::Error(
            "NetworkError",
            "refused\nAuthorization: " + request.headers.Get("Authorization").value_or("") +
                " token " + request.headers.Get("x-cos-security-token").value_or(""));
      });

  // The switch is the handler's reading, passed in: the check reads no
  // variable of its own.
  testing::internal::CaptureStdout();
  machine_.err.Take();
  EXPECT_EQ(Check(&transport), "NON_COMPLIANT");
  EXPECT_EQ(machine_.err.Take(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(machine_.err.Take(), "");
  EXPECT_EQ(machine_.out.Take(), "");

  diagnostics_.debug = true;
  machine_.err.Take();
  EXPECT_EQ(Check(&transport), "NON_COMPLIANT");
  std::string line = machine_.err.Take();
  // The line feed in the failure text must come out as a backslash and an n, which keeps the
  // report on one line.
  EXPECT_EQ(line.rfind("getComplianceType: NON_COMPLIANT: refused\\nAuthorization: ", 0), 0u)
      << line;
  // The first line feed is also the last character, so exactly one line was written.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find("q-sign"), std::string::npos) << line;
  EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
}

// The reply has no body, so Message and TraceId stay empty, while the request id is still found in
// the response header.
TEST_F(ComplianceTest, DebugLineForErrorReplyHasItsText) {
  diagnostics_.debug = true;
  transport_.Reply(403, "", {{"X-Cos-Request-Id", "req-9"}});
  machine_.err.Take();
  EXPECT_EQ(Check(), "NON_COMPLIANT");
  EXPECT_EQ(machine_.err.Take(),
            "getComplianceType: NON_COMPLIANT: GET "
            "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption: 403 "
            "(Message: , RequestId: req-9, TraceId: )\n");
}

// Remediation: what is sent, in order, for each answer of the store, and
// what the check concludes. Only a bucket without any configuration is set.
// Scope: an exempt bucket is not applicable and nothing is sent for it; a
// bucket that says itself it no longer exists is not applicable when the
// policy skips such buckets, and nothing else is.
TEST(ScopeTest, ExemptAndDeletedBucketsAreNotApplicable) {
  // The fake machine's clock reads 2023-11-14 (UTC).
  const std::string no_bucket = "<Error><Code>NoSuchBucket</Code></Error>";
  // A redirect target that names a different bucket: its NoSuchBucket says nothing about the
  // bucket being checked.
  const std::string to_other =
      "https://otherbucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption";
  // The replies are queued in order, and requests says how many of them may be used up.
  struct Case {
    const char* name;
    std::map<std::string, std::string> parameters;
    std::vector<Tag> tags;
    std::vector<common::Result<common::http::HttpReply>> replies;
    size_t requests;
    const char* compliance_type;
    std::string found;
  };
  // Remediation is requested as well, so the exempt case shows that the exemption comes first: its
  // queued 404 would otherwise call for setting the encryption.
  const std::map<std::string, std::string> exemptions = {{"ExemptionTag", "exempt"},
                                                         {"Remediate", "AES256"}};
  const std::map<std::string, std::string> skip = {{"SkipDeletedBuckets", "true"}};
  // With the clock at 2023-11-14, a tag dated 2023-11-15 still exempts the bucket and one dated
  // 2023-11-13 does not. The later cases differ from "deleted, skipped" in one respect each: the
  // parameter, the error code, the status, the lack of a reply, the redirect or a repeated Code
  // element. Each of these differences is enough to make the verdict NON_COMPLIANT.
  const Case cases[] = {
      {"exempt: nothing sent, nothing changed",
       exemptions,
       {{"exempt", "2023-11-15"}},
       {http_testing::MakeReply(404, "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>")},
       0,
       "NOT_APPLICABLE",
       "exempt until 2023-11-15 (tag exempt)"},
      {"expired: evaluated, the note added",
       exemptions,
       {{"exempt", "2023-11-13"}},
       {http_testing::MakeReply(200, kAes256)},
       1,
       "COMPLIANT",
       "SSEAlgorithm: AES256; exemption expired on 2023-11-13 (tag exempt)"},
      {"the tag without the parameter",
       {},
       {{"exempt", "2023-11-15"}},
       {http_testing::MakeReply(200, kAes256)},
       1,
       "COMPLIANT",
       "SSEAlgorithm: AES256"},
      {"deleted, skipped",
       skip,
       {},
       {http_testing::MakeReply(404, no_bucket)},
       1,
       "NOT_APPLICABLE",
       "bucket no longer exists (404 NoSuchBucket)"},
      {"deleted, not skipped",
       {},
       {},
       {http_testing::MakeReply(404, no_bucket)},
       1,
       "NON_COMPLIANT",
       "query failed: 404 NoSuchBucket"},
      {"another 404",
       skip,
       {},
       {http_testing::MakeReply(404, "<Error><Code>NoSuchKey</Code></Error>")},
       1,
       "NON_COMPLIANT",
       "query failed: 404 NoSuchKey"},
      {"403",
       skip,
       {},
       {http_testing::MakeReply(403, "<Error><Code>AccessDenied</Code></Error>")},
       1,
       "NON_COMPLIANT",
       "query failed: 403 AccessDenied"},
      {"no reply",
       skip,
       {},
       {common::Status::Error(common::http::kNetworkError, "a"),
        common::Status::Error(common::http::kNetworkError, "b"),
        common::Status::Error(common::http::kNetworkError, "c")},
       3,
       "NON_COMPLIANT",
       "query failed: no usable reply from the object store"},
      {"NoSuchBucket through a redirect",
       skip,
       {},
       {http_testing::MakeReply(307, "", {{"Location", to_other}}),
        http_testing::MakeReply(404, no_bucket)},
       2,
       "NON_COMPLIANT",
       "query failed: 404 NoSuchBucket from otherbucket-1250000000.cos.ap-guangzhou.myqcloud.com "
       "after a redirect"},
      {"NoSuchBucket twice in one document",
       skip,
       {},
       {http_testing::MakeReply(404,
                                "<Error><Code>NoSuchBucket</Code><Code>NoSuchBucket</Code>"
                                "</Error>")},
       1,
       "NON_COMPLIANT",
       "query failed: 404 NoSuchBucket"},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    for (const auto& reply : c.replies) transport.Queue(reply);
    PolicyReading parameters = ReadPolicy(c.parameters);
    BucketCheck check;
    check.bucket_name = kBucket;
    check.endpoint = kEndpoint;
    const common::Result<Policy> policy = std::move(parameters.policy);
    check.tags = c.tags;
    // Each case has its own machine, so the error text compared below comes from a single call.
    env_testing::FakeMachine machine;
    common::Diagnostics diagnostics;
    diagnostics.debug = true;
    diagnostics.sink = &machine.err;
    const Verdict verdict = getComplianceType(check, policy, transport, machine.env(), diagnostics);
    EXPECT_EQ(transport.requests.size(), c.requests) << c.name;
    EXPECT_STREQ(verdict.compliance_type(), c.compliance_type) << c.name;
    EXPECT_EQ(verdict.found, c.found) << c.name;
    // Debug output is compared only for skipped buckets, where it must give the verdict's reason
    // in full.
    if (std::string(c.compliance_type) == "NOT_APPLICABLE") {
      EXPECT_EQ(machine.err.text(), "getComplianceType: NOT_APPLICABLE: " + verdict.reason + "\n")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace rule
