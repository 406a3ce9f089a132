/*
 * Exercises StorageClient against scripted replies and checks how many requests go out, what they
 * carry and what error or decoded result comes back. A test queues replies or failures on a
 * FakeTransport, builds a client over it, directly or through a SigningTransport, runs a query or
 * a put, then inspects transport.requests and the returned status. Settings such as retry count,
 * interval and host switching are changed on the client before the call. By default a call makes
 * up to three tries, so many scripts queue three outcomes.
 */
#include "objectstorage/storage_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "objectstorage/address_rules.h"
#include "objectstorage/signing_transport.h"
#include "tests/common/http/fake_transport.h"

namespace objectstorage {
namespace {

using http_testing::FakeTransport;

constexpr char kBucketUrl[] = "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";
// The address expected of the client, namely kBucketUrl with "/?encryption" added; the two must be
// changed together.
constexpr char kQueryUrl[] =
    "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption";
constexpr char kEncryptedBody[] =
    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
    "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
    "</ServerSideEncryptionConfiguration>";

using Query = common::Result<BucketEncryptionResult>;

// Runs one query with default settings, no deadline and no signing. Passing nullopt leaves the
// bucket address unset, which is how the missing address case is made. A given address must get
// through ParseUrl, because value() is taken without a check; whether the address is acceptable is
// then left to the client.
Query RunQuery(FakeTransport* transport, std::optional<std::string> bucket_url = kBucketUrl) {
  StorageBaseUrls urls;
  if (bucket_url) urls.bucket_url = common::http::ParseUrl(*bucket_url).value();
  StorageClient client(urls, common::http::Client(transport));
  return client.QueryBucketEncryption(std::nullopt);
}

// The two failure forms carry different details: kResponse stands for a status holding one
// StorageErrorResponse, kRetry for a status holding a StorageRetryError with a list of errors.
enum class ErrorShape { kNone, kResponse, kRetry };

struct OutcomeCase {
  const char* name;
  // A function rather than a list of replies, so that a case can mix replies and failures and fill
  // the fresh transport made inside the test.
  std::function<void(FakeTransport*)> script;
  size_t requests;
  ErrorShape shape;
  int last_status;     // status of the last try's error reply; 0: none
  size_t retry_count;  // errors in a StorageRetryError
};

class OutcomeTableTest : public testing::TestWithParam<OutcomeCase> {};

// The last try decides the error's form. If it got an error reply, that reply alone is returned:
// failure "a", 503, 503 gives the last 503 and drops "a". If it got no reply, the errors of all
// tries are kept: 503, 503, failure "c" gives a list of three.
TEST_P(OutcomeTableTest, RequestsSentAndErrorReturned) {
  const OutcomeCase& c = GetParam();
  FakeTransport transport;
  c.script(&transport);
  Query query = RunQuery(&transport);
  EXPECT_EQ(transport.requests.size(), c.requests);
  const common::Status& failure = query.status();
  switch (c.shape) {
    case ErrorShape::kNone: EXPECT_TRUE(query.ok()) << failure.message(); break;
    case ErrorShape::kResponse: {
      ASSERT_FALSE(query.ok());
      EXPECT_EQ(failure.kind(), kErrorReplyKind);
      const auto* response = failure.detail<StorageErrorResponse>();
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->reply.status, c.last_status);
      // The status message must be the detail's own text, so callers that log the message and
      // callers that read the detail see the same account.
      EXPECT_EQ(failure.message(), response->Text());
      break;
    }
    case ErrorShape::kRetry: {
      ASSERT_FALSE(query.ok());
      EXPECT_EQ(failure.kind(), kRetryErrorKind);
      const auto* retries = failure.detail<StorageRetryError>();
      ASSERT_NE(retries, nullptr);
      EXPECT_EQ(retries->errors.size(), c.retry_count);
      EXPECT_EQ(failure.message(), retries->Text());
      // An entry without a StorageErrorResponse counts as status 0, which is how a try that got no
      // usable reply is told from one that got an error reply.
      const auto* last = retries->errors.back().detail<StorageErrorResponse>();
      EXPECT_EQ(last != nullptr ? last->reply.status : 0, c.last_status);
      break;
    }
  }
}

// Tries are repeated after a 5xx or a missing reply, up to three. A 304 or 403 ends the call at
// once, and so does a 200 whose root is Error: it fails in decoding, which gives a retry error
// with one entry and no second request. An empty 200 body is a success. The function at the end
// names the tests, so each name must be unique and hold letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTableTest,
    testing::Values(
        OutcomeCase{"Success", [](FakeTransport* t) { t->Reply(200, kEncryptedBody); }, 1,
                    ErrorShape::kNone, 0, 0},
        OutcomeCase{"SuccessWithEmptyBody", [](FakeTransport* t) { t->Reply(200); }, 1,
                    ErrorShape::kNone, 0, 0},
        OutcomeCase{"SuccessBodyRootIsError",
                    [](FakeTransport* t) { t->Reply(200, "<Error><Code>X</Code></Error>"); }, 1,
                    ErrorShape::kRetry, 0, 1},
        OutcomeCase{"Forbidden", [](FakeTransport* t) { t->Reply(403); }, 1, ErrorShape::kResponse,
                    403, 0},
        OutcomeCase{"NotModifiedIsNotRetried", [](FakeTransport* t) { t->Reply(304); }, 1,
                    ErrorShape::kResponse, 304, 0},
        OutcomeCase{"ServerErrorThenSuccess", [](FakeTransport* t) { t->Reply(500).Reply(200); }, 2,
                    ErrorShape::kNone, 0, 0},
        OutcomeCase{"TwoServerErrorsThenSuccess",
                    [](FakeTransport* t) { t->Reply(500).Reply(502).Reply(200, kEncryptedBody); },
                    3, ErrorShape::kNone, 0, 0},
        OutcomeCase{"ThreeServerErrors",
                    [](FakeTransport* t) { t->Reply(503).Reply(503).Reply(504); }, 3,
                    ErrorShape::kResponse, 504, 0},
        OutcomeCase{"NoReplyThreeTimes", [](FakeTransport* t) { t->Fail("a").Fail("b").Fail("c"); },
                    3, ErrorShape::kRetry, 0, 3},
        OutcomeCase{"NoReplyThenTwoServerErrors",
                    [](FakeTransport* t) { t->Fail("a").Reply(503).Reply(503); }, 3,
                    ErrorShape::kResponse, 503, 0},
        OutcomeCase{"TwoServerErrorsThenNoReply",
                    [](FakeTransport* t) { t->Reply(503).Reply(503).Fail("c"); }, 3,
                    ErrorShape::kRetry, 0, 3}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// Three 503 replies make the client use all its tries, so that the first request can be compared
// with the later ones. Method, address, host and agent must stay the same; the retry flag is the
// one expected difference.
TEST(StorageClientTest, RequestCarriesTargetUserAgentAndRetryFlagOnLaterTries) {
  FakeTransport transport;
  transport.Reply(503).Reply(503).Reply(503);
  Query query = RunQuery(&transport);
  ASSERT_EQ(transport.requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const common::http::HttpRequest& request = transport.requests[i];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, kQueryUrl);
    EXPECT_EQ(request.host, "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com");
    EXPECT_EQ(request.headers.Get("User-Agent"), "bucket-encryption-rule-storage/" RULE_VERSION);
    // The first try must lack the header entirely, not carry it with another value, hence the
    // comparison with nullopt.
    EXPECT_EQ(request.headers.Get("X-Cos-Sdk-Retry"),
              i == 0 ? std::nullopt : std::optional<std::string>("true"));
    // A query has no body, so it must not carry the content headers that a put does.
    EXPECT_TRUE(request.body.empty());
    EXPECT_FALSE(request.headers.Has("Content-Type"));
    EXPECT_FALSE(request.headers.Has("Content-MD5"));
  }
  ASSERT_NE(query.status().detail<StorageErrorResponse>(), nullptr);
}

// Code follows the status directly, while Message, RequestId and TraceId go into the brackets in
// that order. Resource is in the body but does not appear in the text. A 404 is final, hence the
// single request.
TEST(StorageClientTest, ErrorReplyTextHasMethodAddressStatusAndBodyFields) {
  FakeTransport transport;
  transport.Reply(404,
                  "<?xml version='1.0' encoding='UTF-8'?>\n<Error>"
                  "<Code>NoSuchEncryptionConfiguration</Code>"
                  "<Message>The encryption configuration does not exist.</Message>"
                  "<Resource>examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/</Resource>"
                  "<RequestId>NjA1</RequestId><TraceId>OGVm</TraceId></Error>");
  Query query = RunQuery(&transport);
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(query.status().message(),
            std::string("GET ") + kQueryUrl +
                ": 404 NoSuchEncryptionConfiguration(Message: The encryption configuration does "
                "not exist., RequestId: NjA1, TraceId: OGVm)");
}

// With no body there is no Code, but the blank before the bracket and the labels stay, so the text
// keeps its shape: "403 (Message: , RequestId: req-1, TraceId: )".
TEST(StorageClientTest, EmptyErrorBodyTakesRequestIdFromHeader) {
  FakeTransport transport;
  transport.Reply(403, "", {{"X-Cos-Request-Id", "req-1"}});
  Query query = RunQuery(&transport);
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.status().message(),
            std::string("GET ") + kQueryUrl + ": 403 (Message: , RequestId: req-1, TraceId: )");
}

// A failure without a reply contributes its message alone, with no method or address in front, and
// the parts are joined by "; " in the order of the tries.
TEST(StorageClientTest, FailuresWithoutReplyAreJoinedInOrder) {
  FakeTransport transport;
  transport.Fail("connection refused 1").Fail("connection refused 2").Fail("connection refused 3");
  EXPECT_EQ(RunQuery(&transport).status().message(),
            "connection refused 1; connection refused 2; connection refused 3");
}

// The last try has no reply, so the earlier 503 and 502 are not dropped. Their full texts, request
// ids included, come before "reset", which lets a reader see what the server had answered before
// the connection failed.
TEST(StorageClientTest, ErrorRepliesBeforeAFinalFailureStayInTheRetryError) {
  FakeTransport transport;
  transport.Reply(503, "", {{"X-Cos-Request-Id", "r1"}})
      .Reply(502, "", {{"X-Cos-Request-Id", "r2"}})
      .Fail("reset");
  EXPECT_EQ(RunQuery(&transport).status().message(),
            std::string("GET ") + kQueryUrl + ": 503 (Message: , RequestId: r1, TraceId: ); " +
                "GET " + kQueryUrl + ": 502 (Message: , RequestId: r2, TraceId: ); reset");
}

// The signer refuses before its inner transport is called, and to the client that looks like a try
// without a reply. The same check therefore fails three times and its message appears three times,
// while the fake records no request.
TEST(StorageClientTest, RefusedCredentialIsRetriedLikeANetworkFailure) {
  FakeTransport transport;
  SigningTransport signer({"id ", "key", ""}, transport, [] { return int64_t{1700000000}; });
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  StorageClient client(urls, common::http::Client(&signer));
  Query query = client.QueryBucketEncryption(std::nullopt);
  EXPECT_TRUE(transport.requests.empty());
  ASSERT_NE(query.status().detail<StorageRetryError>(), nullptr);
  EXPECT_EQ(query.status().message(),
            "SecretID is invalid; SecretID is invalid; SecretID is invalid");
}

// The deadline lies one second in the past when the call starts. It does not cut the tries short:
// all three are counted and each adds its own message, though none reaches the transport.
TEST(StorageClientTest, PassedDeadlineFailsEveryTryWithoutSending) {
  FakeTransport transport;
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  StorageClient client(urls, common::http::Client(&transport));
  Query query =
      client.QueryBucketEncryption(common::DeadlineClock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(transport.requests.empty());
  EXPECT_EQ(query.status().message(),
            "context deadline exceeded; context deadline exceeded; context deadline exceeded");
}

TEST(StorageClientTest, DecodedResultIsReturned) {
  FakeTransport transport;
  transport.Reply(200, kEncryptedBody);
  Query query = RunQuery(&transport);
  ASSERT_TRUE(query.ok());
  // Asserted before the dereference below, because this part of the decoded rule may be absent.
  ASSERT_TRUE(query->Rule.ApplyServerSideEncryptionByDefault);
  EXPECT_EQ(query->Rule.ApplyServerSideEncryptionByDefault->SSEAlgorithm, "AES256");
}

struct AddressCase {
  const char* bucket_url;  // nullptr: no bucket address
  bool queried;
};

class AddressCheckTest : public testing::TestWithParam<AddressCase> {};

// A refused address is reported in a StorageRetryError like a failed try, but with one entry
// instead of three: the address does not change between tries, so it is not tried again. Callers
// can recognise it by passing that entry to IsInvalidBucketError.
TEST_P(AddressCheckTest, RejectedAddressSendsNothingAndFailsWithInvalidBucket) {
  FakeTransport transport;
  // Queued for all cases, so a refused address that was sent after all would show up as a request.
  // Its empty body is enough for the accepted ones to succeed.
  transport.Reply(200);
  const char* url = GetParam().bucket_url;
  Query query = RunQuery(&transport, url ? std::optional<std::string>(url) : std::nullopt);
  if (GetParam().queried) {
    EXPECT_EQ(transport.requests.size(), 1u);
    EXPECT_TRUE(query.ok());
    return;
  }
  EXPECT_TRUE(transport.requests.empty());
  ASSERT_FALSE(query.ok());
  const auto* retries = query.status().detail<StorageRetryError>();
  ASSERT_NE(retries, nullptr);
  // Must hold before errors[0] is read.
  ASSERT_EQ(retries->errors.size(), 1u);
  EXPECT_TRUE(IsInvalidBucketError(retries->errors[0]));
}

// The naming rules bind hosts of the known form in the two storage domains: there an upper-case
// letter or a bucket name without its "-number" ending is refused. Hosts that do not fit that
// form, such as storage.example.com or the one with region ap-guangzhou2, are let through although
// they lack such an ending.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressCheckTest,
    testing::Values(
        AddressCase{kBucketUrl, true},
        AddressCase{"http://b-1.cos.ap-beijing-1.myqcloud.com:8080", true},
        AddressCase{"https://b-1.cos-website.ap-x.tencentcos.cn", true},
        AddressCase{"https://b-1.cos.accelerate.myqcloud.com", true},
        AddressCase{"https://storage.example.com", true},                    // outside both domains
        AddressCase{"https://bucket.cos.ap-guangzhou2.myqcloud.com", true},  // digit 2 in region
        AddressCase{"https://ExampleBucket-1250000000.cos.ap-guangzhou.myqcloud.com", false},
        AddressCase{"https://examplebucket.cos.ap-guangzhou.myqcloud.com", false},
        AddressCase{"https://bucket.file.myqcloud.com", false}, AddressCase{"https://", false},
        AddressCase{nullptr, false}));

// Neither the failure nor the 503 carries a request id, so with switching on the host may change.
// The second request still goes to the first host; the third replaces myqcloud.com with
// tencentcos.cn and keeps bucket, region and query. With switching off all three use the same
// address.
TEST(StorageClientTest, HostSwitchMovesOnlyTheLastTryAndOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    FakeTransport transport;
    transport.Fail("a").Reply(503).Reply(200);
    StorageBaseUrls urls;
    urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
    StorageClient client(urls, common::http::Client(&transport));
    client.settings().retry.auto_switch_host = enabled;
    ASSERT_TRUE(client.QueryBucketEncryption(std::nullopt).ok());
    ASSERT_EQ(transport.requests.size(), 3u);
    EXPECT_EQ(transport.requests[1].url, kQueryUrl);
    EXPECT_EQ(transport.requests[2].url,
              enabled
                  ? "https://examplebucket-1250000000.cos.ap-guangzhou.tencentcos.cn/?encryption"
                  : kQueryUrl);
  }
}

// The 503 before the last try has a request id, which is enough to keep the host although
// switching is on and the first 503 had none. Switching has to be enabled here, or the address
// would stay the same for another reason.
TEST(StorageClientTest, ReplyWithRequestIdKeepsTheHost) {
  FakeTransport transport;
  transport.Reply(503).Reply(503, "", {{"X-Cos-Request-Id", "r"}}).Reply(200);
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  StorageClient client(urls, common::http::Client(&transport));
  client.settings().retry.auto_switch_host = true;
  ASSERT_TRUE(client.QueryBucketEncryption(std::nullopt).ok());
  EXPECT_EQ(transport.requests[2].url, kQueryUrl);
}

// A count of 0 still sends one request and does not turn the call off. The queued 200 would make a
// second try succeed, so the failed result also shows that there was none.
TEST(StorageClientTest, CountBelowOneMeansOneTry) {
  FakeTransport transport;
  transport.Reply(503).Reply(200);
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  StorageClient client(urls, common::http::Client(&transport));
  client.settings().retry.count = 0;
  EXPECT_FALSE(client.QueryBucketEncryption(std::nullopt).ok());
  EXPECT_EQ(transport.requests.size(), 1u);
}

// The pause between tries is taken through the sleep the client is given
// (the rule's Env), never by the client itself; without an interval there is
// none.
TEST(StorageClientTest, PausesBetweenTriesGoThroughTheGivenSleep) {
  // Milliseconds become seconds: 250 gives 0.25, which a double holds exactly, so comparing for
  // equality is sound. Three tries have two gaps and so two pauses, with none after the last. For
  // an interval of 0 the sleep is not called at all, rather than called with 0.
  struct Case {
    std::chrono::milliseconds interval;
    std::vector<double> sleeps;
  } cases[] = {
      {std::chrono::milliseconds(250), {0.25, 0.25}},
      {std::chrono::milliseconds(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval.count());
    FakeTransport transport;
    transport.Reply(503).Reply(503).Reply(503);
    StorageBaseUrls urls;
    urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
    StorageClient client(urls, common::http::Client(&transport));
    std::vector<double> sleeps;
    client.settings().retry.interval = c.interval;
    // Recording the value instead of waiting keeps the test instant and makes the number of pauses
    // visible.
    client.settings().retry.sleep = [&sleeps](double seconds) { sleeps.push_back(seconds); };
    EXPECT_FALSE(client.QueryBucketEncryption(std::nullopt).ok());
    EXPECT_EQ(transport.requests.size(), 3u);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

// The set request: its exact body and content headers, signed like the query.
TEST(StorageClientTest, PutSendsTheConfigurationWithItsDigestSigned) {
  // The content headers must be set before the signer runs, since the signature covers them. The
  // key id holds all five characters that XML escapes, so a body built without escaping would
  // differ in text, length and digest.
  FakeTransport transport;
  transport.Reply(200);
  SigningTransport signer(common::Credentials{"AKIDput", "put-secret", "put-token"}, transport,
                          [] { return int64_t{1700000000}; });
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
  StorageClient client(urls, common::http::Client(&signer));
  ASSERT_TRUE(client.PutBucketEncryption({"KMS", "key-<1>&\"'"}, std::nullopt).ok());
  ASSERT_EQ(transport.requests.size(), 1u);
  const common::http::HttpRequest& put = transport.requests[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.url, kQueryUrl);
  // Written out in full because the digest below depends on each byte, including the order of the
  // elements and the absence of line breaks.
  const std::string body =
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm>KMS</SSEAlgorithm>"
      "<KMSMasterKeyID>key-&lt;1&gt;&amp;&quot;&apos;</KMSMasterKeyID>"
      "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>";
  EXPECT_EQ(put.body, body);
  EXPECT_EQ(put.headers.Get("Content-Type"), "application/xml");
  // `printf %s BODY | openssl dgst -md5 -binary | base64`
  EXPECT_EQ(put.headers.Get("Content-MD5"), "syCtUPv7VgePGzVMR6RA7Q==");
  // The length is that of the escaped body, which is longer than the key id as passed in would
  // suggest.
  EXPECT_EQ(put.headers.Get("Content-Length"), std::to_string(body.size()));
  const std::string authorization = put.headers.Get("Authorization").value_or("");
  // The names are sorted and end with host. The token header would sort after host, so the "&"
  // right behind it shows that the token is not signed, although it is sent.
  EXPECT_NE(authorization.find("&q-header-list=content-length;content-md5;content-type;host&"
                               "q-url-param-list=encryption&"),
            std::string::npos)
      << authorization;
  EXPECT_EQ(put.headers.Get("x-cos-security-token"), "put-token");
}

// The set request is tried as the query is: again on no reply and on 5xx,
// never on 4xx; it follows no redirect, whatever its kind and target: the
// redirect is its failure and nothing goes to the Location.
TEST(StorageClientTest, PutTriesAndFailures) {
  // Expected request counts follow the reply: two for 503 then 200, three when no reply comes, one
  // for a 403 and one for a redirect.
  constexpr char kOtherBucket[] =
      "https://otherbucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption";
  struct Case {
    std::string name;
    std::function<void(FakeTransport*)> script;
    size_t requests;
    bool ok;
  };
  std::vector<Case> cases = {
      {"503 then 200", [](FakeTransport* t) { t->Reply(503).Reply(200); }, 2, true},
      {"no reply three times", [](FakeTransport* t) { t->Fail("a").Fail("b").Fail("c"); }, 3,
       false},
      {"403 once",
       [](FakeTransport* t) { t->Reply(403, "<Error><Code>AccessDenied</Code></Error>"); }, 1,
       false},
  };
  // Five codes with two targets add ten cases to the three above. The client's own address is
  // among the targets, so a redirect that changes nothing must not be followed either.
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* target : {kQueryUrl, kOtherBucket}) {
      // A 200 is queued behind the redirect, so following it would show as a second request and a
      // success. The values are captured by copy because the script runs after this loop has
      // ended.
      cases.push_back({std::to_string(status) + " to " + target,
                       [status, target](FakeTransport* t) {
                         t->Reply(status, "", {{"Location", target}}).Reply(200, kEncryptedBody);
                       },
                       1, false});
    }
  }
  for (const Case& c : cases) {
    FakeTransport transport;
    c.script(&transport);
    StorageBaseUrls urls;
    urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
    StorageClient client(urls, common::http::Client(&transport, StorageRedirectRefusal));
    EXPECT_EQ(client.PutBucketEncryption({"AES256", std::nullopt}, std::nullopt).ok(), c.ok)
        << c.name;
    EXPECT_EQ(transport.requests.size(), c.requests) << c.name;
    // Starts at 1 because the first try carries no retry flag. A repeated put must send the same
    // body again in full.
    for (size_t i = 1; i < transport.requests.size(); ++i) {
      EXPECT_EQ(transport.requests[i].headers.Get("X-Cos-Sdk-Retry"), "true") << c.name;
      EXPECT_EQ(transport.requests[i].body, transport.requests[0].body) << c.name;
    }
  }
}

// A read that follows no redirect gets the redirect as its error reply; the
// query that follows them reads the last hop's answer.
TEST(StorageClientTest, QueryFollowsRedirectsUnlessHandedBack) {
  constexpr char kOtherBucket[] =
      "https://otherbucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption";
  // The same replies are played for both modes, so the difference in outcome comes from the mode
  // alone. Following takes two requests, to another bucket's host in this case, and yields the
  // configuration; handing back takes one and yields the 307 as a StorageErrorResponse.
  for (auto redirects : {common::http::Redirects::kFollow, common::http::Redirects::kHandBack}) {
    FakeTransport transport;
    transport.Reply(307, "", {{"Location", kOtherBucket}}).Reply(200, kEncryptedBody);
    StorageBaseUrls urls;
    urls.bucket_url = common::http::ParseUrl(kBucketUrl).value();
    StorageClient client(urls, common::http::Client(&transport, StorageRedirectRefusal));
    Query query = client.QueryBucketEncryption(std::nullopt, redirects);
    if (redirects == common::http::Redirects::kFollow) {
      EXPECT_TRUE(query.ok()) << query.status().message();
      EXPECT_EQ(transport.requests.size(), 2u);
    } else {
      ASSERT_FALSE(query.ok());
      const auto* response = query.status().detail<StorageErrorResponse>();
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->reply.status, 307);
      // The 307 is final like other replies below 500: it is neither followed nor tried again.
      EXPECT_EQ(transport.requests.size(), 1u);
    }
  }
}

// Replies in a coding the client does not undo are replies whose body did
// not arrive: no configuration is read from a 200, no error fields from a
// 404. Codings it undoes are read as usual.
TEST(StorageClientTest, RepliesInAnUnknownCodingAreNotRead) {
  // The bodies are plain, readable XML in all cases, so when one is not read, the Content-Encoding
  // header is the sole cause. In particular "404 marked br" must give an empty Code where "404
  // plain" gives NoSuchEncryptionConfiguration, since a caller could otherwise take an unread body
  // for a definite answer.
  struct Case {
    const char* name;
    int status;
    const char* coding;
    std::string body;
    bool ok;
    const char* code;  // the error reply's Code, for a non-2xx
  };
  const std::string no_configuration = "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>";
  const Case cases[] = {
      {"200 marked br", 200, "br", kEncryptedBody, false, ""},
      {"200 marked deflate, plain body", 200, "deflate", kEncryptedBody, false, ""},
      {"200 marked identity-like junk", 200, "x-unknown", kEncryptedBody, false, ""},
      {"404 marked br", 404, "br", no_configuration, false, ""},
      {"404 plain", 404, "", no_configuration, false, "NoSuchEncryptionConfiguration"},
      {"200 plain", 200, "", kEncryptedBody, true, ""},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    http_testing::HeaderList headers;
    // An empty coding leaves the header out altogether instead of sending it with no value.
    if (*c.coding != '\0') headers.push_back({"Content-Encoding", c.coding});
    transport.Reply(c.status, c.body, headers);
    Query query = RunQuery(&transport);
    EXPECT_EQ(query.ok(), c.ok) << c.name;
    // An unread body does not lead to another try, even for a 200.
    EXPECT_EQ(transport.requests.size(), 1u) << c.name;
    if (c.status != 200) {
      // The 404 is still returned as an error reply when its body cannot be read; just the fields
      // taken from the body are empty.
      const auto* response = query.status().detail<StorageErrorResponse>();
      ASSERT_NE(response, nullptr) << c.name;
      EXPECT_EQ(response->Code, c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace objectstorage
