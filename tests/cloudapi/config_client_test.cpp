// The PutEvaluations request as it leaves the client: completion from the
// settings, headers, signature and URL, seen through a scripted transport.
#include "cloudapi/config_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cloudapi/constants.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"

namespace cloudapi {
namespace {

using common::http::HttpRequest;
using http_testing::FakeTransport;
using http_testing::HeaderList;
using http_testing::JsonReply;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The exact body expected for ExampleRequest, including the order of the fields. The signature
// covers a hash of the body, so a change here needs the same change in ExampleRequest and a newly
// computed kSignature.
constexpr char kPayload[] =
    R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"r-1",)"
    R"("ComplianceResourceType":"y-1","ComplianceRegion":"g-1","ComplianceType":"COMPLIANT",)"
    R"("Annotation":{"Configuration":"","DesiredValue":""}}]})";
// Computed with the OpenSSL command line; see tc3_signature_test.cpp.
constexpr char kSignature[] = "351433d7166e8277d13d828a990c342ddc3e026cfe0c217dde6f59e968e1aa30";
// In UTC this is 2019-02-25 16:44:25, which gives the date in the credential scope of
// AuthorizationFor. The time is part of what is signed, so kSignature holds for this second only.
constexpr int64_t kTimestamp = 1551113065;

// Defaults only, so the values the tests expect without setting them, such as the 60-second
// timeout and the language zh-CN, are the client's own.
ApiClientSettings RuleSettings() { return ApiClientSettings{}; }

// Builds the record that serialises to kPayload; tests that compare with kSignature depend on the
// two staying in step.
PutEvaluationsInput ExampleRequest() {
  Annotation annotation;
  annotation.Configuration = "";
  annotation.DesiredValue = "";
  Evaluation evaluation;
  evaluation.ComplianceResourceId = "r-1";
  evaluation.ComplianceResourceType = "y-1";
  evaluation.ComplianceRegion = "g-1";
  evaluation.ComplianceType = "COMPLIANT";
  evaluation.Annotation = annotation;
  PutEvaluationsInput input;
  input.ResultToken = "t-1";
  input.Evaluations = std::vector{evaluation};
  return input;
}

// Runs one PutEvaluations through a scripted 200 reply and keeps what was
// sent and logged.
struct Harness {
  // A fixed clock and nonce make the signature and the common parameters the same on every run.
  Harness() {
    machine.now = kTimestamp;
    machine.nonce = 7;
  }

  FakeTransport transport;
  env_testing::FakeMachine machine;
  // Must stay below machine: members are initialised in the order they are declared, and this one
  // is bound through machine.
  const common::Env& env = machine.env();
  ApiCredential credential{"AKIDEXAMPLE", "Gu4r6hREGApq02yv19foEAPJ2RIWQRRG", ""};
  std::string region = "ap-guangzhou";

  // What the client wrote to its debug log so far.
  std::string Diagnostics() const { return machine.err.text(); }

  // Builds a new client from the current credential and region, so a test can change either field
  // before calling. The transport is shared by all calls of one harness and keeps their requests.
  common::Result<PutEvaluationsOutput> Call(ApiClientSettings settings,
                                            PutEvaluationsInput* input) {
    transport.Queue(JsonReply(200, R"({"Response":{"RequestId":"q-1"}})"));
    ConfigClient client(credential, region, std::move(settings), transport, env);
    return client.PutEvaluations(std::nullopt, input);
  }

  // For use after exactly one request has been sent. EXPECT_EQ only records a wrong count and goes
  // on, and back() needs at least one element.
  const HttpRequest& Sent() {
    EXPECT_EQ(transport.requests.size(), 1u);
    return transport.requests.back();
  }
};

// Copies all the headers, so that a single comparison also fails on a header nobody expected.
HeaderList HeadersOf(const HttpRequest& request) {
  return HeaderList(request.headers.entries().begin(), request.headers.entries().end());
}

// Only content-type and host are listed as signed, which is why tests may vary other headers and
// still expect the same signature.
std::string AuthorizationFor(const std::string& signature) {
  return "TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2019-02-25/config/tc3_request, "
         "SignedHeaders=content-type;host, Signature=" +
         signature;
}

// Pins the whole request at once, so a header added to or dropped from the client must be changed
// in the list here too.
TEST(ConfigClientTest, SendsTheSignedJsonPost) {
  Harness h;
  PutEvaluationsInput input = ExampleRequest();
  common::Result<PutEvaluationsOutput> result = h.Call(RuleSettings(), &input);
  ASSERT_TRUE(result.ok()) << result.status().message();
  ASSERT_TRUE(result.value().Response.has_value());
  EXPECT_EQ(result.value().Response->RequestId, "q-1");

  const HttpRequest& sent = h.Sent();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://config.internal.tencentcloudapi.com/");
  EXPECT_EQ(sent.host, "config.internal.tencentcloudapi.com");
  EXPECT_EQ(sent.body, kPayload);  // byte for byte the body that was hashed
  EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
  EXPECT_EQ(
      HeadersOf(sent),
      (HeaderList{{"X-TC-Action", "PutEvaluations"},
                  {"X-TC-Version", "2022-08-02"},
                  {"X-TC-Timestamp", "1551113065"},
                  {"X-TC-RequestClient", std::string("bucket-encryption-rule-api_") + RULE_VERSION},
                  {"X-TC-Language", "zh-CN"},
                  {"X-TC-Region", "ap-guangzhou"},
                  {"Content-Type", "application/json"},
                  {"Authorization", AuthorizationFor(kSignature)},
                  {"User-Agent", std::string("bucket-encryption-rule/") + RULE_VERSION}}));
  EXPECT_EQ(h.Diagnostics(), "");  // debug is off

  // The request's base now holds the common parameters.
  EXPECT_EQ(input.base.params["Region"], "ap-guangzhou");
  EXPECT_EQ(input.base.params["Version"], "2022-08-02");
  EXPECT_EQ(input.base.params["Action"], "PutEvaluations");
  EXPECT_EQ(input.base.params["Timestamp"], "1551113065");
  // The harness's nonce appears among the parameters only; the header list above has no entry for
  // it.
  EXPECT_EQ(input.base.params["Nonce"], "7");
  EXPECT_EQ(input.base.params["RequestClient"], kClientIdentifier);
}

// An empty token or region must leave its header out altogether: Get then returns nullopt, not an
// empty string. The characters /, + and = in the first token would reveal any URL encoding on the
// way.
TEST(ConfigClientTest, OptionalHeadersFollowTokenAndRegion) {
  struct Case {
    const char* name;
    std::string token;
    std::string region;
    bool has_token;
    bool has_region;
  } cases[] = {
      {"token sent unchanged", "tok/en+=", "ap-guangzhou", true, true},
      {"empty token", "", "ap-guangzhou", false, true},
      {"empty region", "", "", false, false},
  };
  for (const Case& c : cases) {
    // A new harness for each case, since Sent expects a single request in the transport.
    Harness h;
    h.credential.Token = c.token;
    h.region = c.region;
    PutEvaluationsInput input = ExampleRequest();
    ASSERT_TRUE(h.Call(RuleSettings(), &input).ok()) << c.name;
    const common::http::Headers& headers = h.Sent().headers;
    EXPECT_EQ(headers.Get("X-TC-Token"),
              c.has_token ? std::optional<std::string>(c.token) : std::nullopt)
        << c.name;
    EXPECT_EQ(headers.Get("X-TC-Region"),
              c.has_region ? std::optional<std::string>(c.region) : std::nullopt)
        << c.name;
    EXPECT_EQ(headers.Get("X-TC-Language"), "zh-CN") << c.name;
    // Token and region are not signed: the signature stays the same.
    EXPECT_EQ(headers.Get("Authorization"), AuthorizationFor(kSignature)) << c.name;
  }
}

// The path has to reach the URL, yet the signature has to equal the one sent for the plain "/"
// path.
TEST(ConfigClientTest, RequestPathIsNotSigned) {
  Harness h;
  PutEvaluationsInput input = ExampleRequest();
  input.base.path = "/x";
  ASSERT_TRUE(h.Call(RuleSettings(), &input).ok());
  EXPECT_EQ(h.Sent().url, "https://config.internal.tencentcloudapi.com/x");
  EXPECT_EQ(h.Sent().headers.Get("Authorization"), AuthorizationFor(kSignature));
}

TEST(ConfigClientTest, BuiltInHeadersCannotBeOverridden) {
  Harness h;
  PutEvaluationsInput input = ExampleRequest();
  // std::map tells keys apart by case, so both spellings of the token header reach the client as
  // separate entries.
  input.base.headers = std::map<std::string, std::string>{
      {"X-TC-Token", "forged"}, {"x-tc-token", "lower"}, {"X-Custom", "v"}};
  ASSERT_TRUE(h.Call(RuleSettings(), &input).ok());
  const common::http::Headers& headers = h.Sent().headers;
  EXPECT_EQ(headers.GetAll("X-TC-Token"), std::vector<std::string>{"lower"});
  EXPECT_EQ(headers.Get("X-Custom"), "v");
  // MatchesRegex has to match the whole text, so the log must hold this one line and nothing else.
  // The notice is expected even though these settings leave debug off.
  EXPECT_THAT(h.Diagnostics(),
              MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                           "tc3_request\\.cpp:[0-9]+: "
                           "Skip header \"X-TC-Token\": can not specify built-in header\n"));
}

// With debug on, request and response are logged with the body in full, while the token and the
// signature are replaced by ***.
TEST(ConfigClientTest, DebugLogMasksSecrets) {
  Harness h;
  h.credential.Token = "session-secret";
  ApiClientSettings settings = RuleSettings();
  settings.debug = true;
  PutEvaluationsInput input = ExampleRequest();
  ASSERT_TRUE(h.Call(settings, &input).ok());
  EXPECT_THAT(h.Diagnostics(), HasSubstr("[DEBUG] http request: POST / HTTP/1.1\r\n"));
  EXPECT_THAT(h.Diagnostics(), HasSubstr("X-TC-Token: ***\r\n"));
  EXPECT_THAT(h.Diagnostics(), HasSubstr("Signature=***\r\n"));
  EXPECT_THAT(h.Diagnostics(), HasSubstr(kPayload));
  EXPECT_THAT(h.Diagnostics(), HasSubstr("[DEBUG] http response: HTTP/1.1 200 OK\r\n"));
  // These two search the entire log, so they also catch a secret that is masked in its header line
  // but printed somewhere else.
  EXPECT_THAT(h.Diagnostics(), Not(HasSubstr("session-secret")));
  EXPECT_THAT(h.Diagnostics(), Not(HasSubstr(kSignature)));
}

// Done without Harness, which always supplies a credential. AsApiError giving nullptr shows that
// this failure is not reported as a CloudApiError, and the empty request list shows that it comes
// before anything is sent.
TEST(ConfigClientTest, CallWithoutCredentialFailsAtOnce) {
  FakeTransport transport;
  env_testing::FakeMachine machine;
  const common::Env& env = machine.env();
  ConfigClient client(std::nullopt, "ap-guangzhou", RuleSettings(), transport, env);
  common::Result<PutEvaluationsOutput> result = client.PutEvaluations(std::nullopt, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(AsApiError(result.status()), nullptr);
  EXPECT_EQ(result.status().kind(), kApiClientFailure);
  EXPECT_EQ(result.status().message(), "PutEvaluations require credential");
  EXPECT_TRUE(transport.requests.empty());
}

// A null request is allowed and is sent as an empty JSON object.
TEST(ConfigClientTest, MissingRequestSendsAnEmptyOne) {
  Harness h;
  ASSERT_TRUE(h.Call(RuleSettings(), nullptr).ok());
  EXPECT_EQ(h.Sent().body, "{}");
}

// With throttling retries allowed, a retry sends the very same bytes (the
// record carries no client token, and none is added), and a time-out ends
// the call at once: a transport failure is never sent again.
TEST(ConfigClientTest, ThrottledCallIsSentAgainUnchangedButATimeOutIsNot) {
  Harness h;
  // The throttling error comes with HTTP status 200, so the client has to recognise it by the Code
  // in the body.
  h.transport.Queue(JsonReply(200, R"({"Response":{"Error":{"Code":"RequestLimitExceeded",)"
                                   R"("Message":"m"},"RequestId":"q"}})"));
  h.transport.Queue(common::Status::Error(common::http::kTimeoutError, "deadline exceeded"));
  // Meant to stay unused: if the time-out were retried, which max_retries = 2 leaves room for,
  // this reply would make the call succeed and the test fail.
  h.transport.Queue(JsonReply(200, R"({"Response":{"RequestId":"q-1"}})"));
  ApiClientSettings settings;
  settings.max_retries = 2;
  ConfigClient client(h.credential, h.region, settings, h.transport, h.env);
  PutEvaluationsInput input = ExampleRequest();
  common::Result<PutEvaluationsOutput> result = client.PutEvaluations(std::nullopt, &input);

  ASSERT_FALSE(result.ok());
  const CloudApiError* error = AsApiError(result.status());
  ASSERT_NE(error, nullptr) << result.status().message();
  // Unlike a missing credential, a time-out is reported as a CloudApiError.
  EXPECT_EQ(error->Code, "ClientError.NetworkError");
  // The throttled first try and the one retry that timed out.
  ASSERT_EQ(h.transport.requests.size(), 2u);
  for (const HttpRequest& sent : h.transport.requests) {
    EXPECT_EQ(sent.body, kPayload);
    // As the time is signed, an equal signature also means that the retry kept the first
    // timestamp.
    EXPECT_EQ(sent.headers.Get("Authorization"), AuthorizationFor(kSignature));
  }
}

// Preparing readies the connection to the address the call will use, and
// sends nothing.
TEST(ConfigClientTest, PrepareReadiesConfigsAddressAndSendsNothing) {
  Harness h;
  ConfigClient client(h.credential, h.region, RuleSettings(), h.transport, h.env);
  client.Prepare();
  EXPECT_THAT(h.transport.prepared,
              ::testing::ElementsAre("https://config.internal.tencentcloudapi.com/"));
  EXPECT_TRUE(h.transport.requests.empty());
  // This call uses a second client on the same transport, so the prepared address is compared with
  // the URL of a real request.
  ASSERT_TRUE(h.Call(RuleSettings(), nullptr).ok());
  EXPECT_EQ(h.Sent().url, h.transport.prepared.front());
}

}  // namespace
}  // namespace cloudapi
