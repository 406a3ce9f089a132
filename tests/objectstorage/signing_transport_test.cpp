/*
 * Checks what a signer adds to a request before passing it on, by comparing the Authorization
 * header that arrives at a fake transport with signatures held as constants. A test first queues
 * replies on inner_, then sends through a signer built over it, either directly or through a
 * StorageClient, and finally reads inner_.requests. The clock handed to the signers is a lambda
 * returning kNow, so the signing times, and with them the signatures, come out the same on each
 * run.
 */
#include "objectstorage/signing_transport.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/http/client.h"
#include "objectstorage/storage_client.h"
#include "tests/common/http/fake_transport.h"

namespace objectstorage {
namespace {

using http_testing::FakeTransport;

// The header's time pair derives from this: 1700000000 + 3600 = 1700003600. The times and the
// secret key feed the signatures, so changing either means computing the signature constants
// again.
constexpr int64_t kNow = 1700000000;
constexpr char kSecretId[] = "AKIDtest";
constexpr char kSecretKey[] = "secretkey123";
constexpr char kBucketHost[] = "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";

// The expected values below were computed independently of this code:
//   KT="1700000000;1700003600"
//   SK=$(printf '%s' "$KT" | openssl dgst -sha1 -hmac secretkey123 -r | cut -d' ' -f1)
//   H=$(printf '%s' "$HTTP_STRING" | openssl dgst -sha1 -r | cut -d' ' -f1)
//   printf 'sha1\n%s\n%s\n' "$KT" "$H" | openssl dgst -sha1 -hmac "$SK" -r | cut -d' ' -f1
// with HTTP_STRING as given beside each value (SK is
// f52d6185502f1af5d564c1b6b28cd2db7bb87445).
constexpr char kAuthorizationPrefix[] =
    "q-sign-algorithm=sha1&q-ak=AKIDtest&q-sign-time=1700000000;1700003600"
    "&q-key-time=1700000000;1700003600";
// HTTP_STRING=$'get\n/\nencryption=\nhost=examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com\n'
constexpr char kFirstTrySignature[] = "209fa1092bfba035d77ae859c66f02b4ab682724";
// HTTP_STRING=$'get\n/\nencryption=\nhost=examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com'
//             $'&x-cos-sdk-retry=true\n' (one word)
constexpr char kRetrySignature[] = "e99cd6bb16818138668c02390bea5e3ca3486c3d";

// Builds by hand the request a first query try would make, for tests that need no StorageClient.
// The host goes into its own field and not into the headers, yet it is signed, so these requests
// give the same signature as kFirstTrySignature.
common::http::HttpRequest EncryptionRequest() {
  common::http::HttpRequest request;
  request.method = "GET";
  request.url = std::string("https://") + kBucketHost + "/?encryption";
  request.host = kBucketHost;
  request.headers.Set("User-Agent", "test-agent/1");
  return request;
}

class SigningTransportTest : public testing::Test {
 protected:
  // Signers made in one test all send through the fixture's inner_, so they share one reply queue
  // and one request log; indexes into inner_.requests follow the order of the Send calls.
  std::unique_ptr<SigningTransport> MakeSigner(std::string id, std::string key, std::string token) {
    return std::make_unique<SigningTransport>(
        common::Credentials{std::move(id), std::move(key), std::move(token)}, inner_,
        [] { return kNow; });
  }
  FakeTransport inner_;
};

// Goes through StorageClient so that the retry is a real one: the 503 causes a second try carrying
// x-cos-sdk-retry, which falls under the signed x-cos- prefix. Header list and signature therefore
// differ between the tries, and a signature made once and reused would fail here.
TEST_F(SigningTransportTest, QueryTriesAreSignedAsTheObjectStoreExpects) {
  inner_.Reply(503).Reply(200);
  SigningTransport signer({kSecretId, kSecretKey, ""}, inner_, [] { return kNow; });
  StorageBaseUrls urls;
  urls.bucket_url = common::http::ParseUrl(std::string("https://") + kBucketHost).value();
  StorageClient client(urls, common::http::Client(&signer));
  ASSERT_TRUE(client.QueryBucketEncryption(std::nullopt).ok());

  // Stops the test when a try is missing, since both entries are indexed below.
  ASSERT_EQ(inner_.requests.size(), 2u);
  // User-Agent is on the request but not signed.
  EXPECT_EQ(inner_.requests[0].headers.Get("Authorization"),
            std::string(kAuthorizationPrefix) + "&q-header-list=host&q-url-param-list=encryption" +
                "&q-signature=" + kFirstTrySignature);
  EXPECT_EQ(inner_.requests[1].headers.Get("Authorization"),
            std::string(kAuthorizationPrefix) +
                "&q-header-list=host;x-cos-sdk-retry&q-url-param-list=encryption" +
                "&q-signature=" + kRetrySignature);
  // With an empty token the header is left out, not sent with an empty value.
  EXPECT_FALSE(inner_.requests[0].headers.Has("x-cos-security-token"));
}

TEST_F(SigningTransportTest, SignsPathParametersAndHeadersOfAnyRequest) {
  // HTTP_STRING=$'get\n/dir/a b\na=0&a=1&b=x&v=~&v=%C3%A9&x%2a=x%2A\n'
  //   $'content-type=text%2Fplain&host=bucket-1.cos.ap-x.myqcloud.com%3A8443'
  //   $'&x-cos-meta-tag=%C3%A9%20v\n' (one word)
  inner_.Reply(200);
  auto signer = MakeSigner(kSecretId, kSecretKey, "");
  common::http::HttpRequest request;
  request.method = "GET";
  // The path arrives escaped but is signed decoded, as "a b". Of the query pieces, "a;b=1", the
  // empty one and "bad=%zz" drop out, which leaves six pairs and so the six names a;a;b;v;v;x%2a
  // in the list.
  request.url =
      "https://bucket-1.cos.ap-x.myqcloud.com:8443/dir/a%20b"
      "?a=1&a=0&B=x&x*=x*&v=~&v=%C3%A9&a;b=1&&bad=%zz";
  request.host = "bucket-1.cos.ap-x.myqcloud.com:8443";
  request.headers.Set("Content-Type", "text/plain");
  request.headers.Set("X-Cos-Meta-Tag", "\xc3\xa9 v");
  request.headers.Set("User-Agent", "ua");
  ASSERT_TRUE(signer->Send(request).ok());
  ASSERT_EQ(inner_.requests.size(), 1u);
  EXPECT_EQ(inner_.requests[0].headers.Get("Authorization"),
            std::string(kAuthorizationPrefix) +
                "&q-header-list=content-type;host;x-cos-meta-tag"
                "&q-url-param-list=a;a;b;v;v;x%2a"
                "&q-signature=480bee3abaf948e1c2a094667fb43303b2e0d62e");
}

// The token header's name starts with x-cos-, so it would be signed if it were present at signing
// time. Setting it afterwards is what makes the two Authorization values equal.
TEST_F(SigningTransportTest, TokenIsSetAfterSigningAndNeverSigned) {
  inner_.Reply(200).Reply(200);
  auto with_token = MakeSigner(kSecretId, kSecretKey, "session-token");
  auto without_token = MakeSigner(kSecretId, kSecretKey, "");
  ASSERT_TRUE(with_token->Send(EncryptionRequest()).ok());
  ASSERT_TRUE(without_token->Send(EncryptionRequest()).ok());
  EXPECT_EQ(inner_.requests[0].headers.Get("x-cos-security-token"), "session-token");
  EXPECT_EQ(inner_.requests[0].headers.Get("Authorization"),
            inner_.requests[1].headers.Get("Authorization"));
  // The closing "&" matters: it shows that no further name follows host in the list.
  EXPECT_NE(inner_.requests[0].headers.Get("Authorization")->find("&q-header-list=host&"),
            std::string::npos);
}

// An empty id turns signing off altogether: the request still goes out, but neither the given key
// nor the given token leaves a trace on it.
TEST_F(SigningTransportTest, EmptySecretIdSendsUnsigned) {
  inner_.Reply(200);
  auto signer = MakeSigner("", kSecretKey, "session-token");
  ASSERT_TRUE(signer->Send(EncryptionRequest()).ok());
  ASSERT_EQ(inner_.requests.size(), 1u);
  EXPECT_FALSE(inner_.requests[0].headers.Has("Authorization"));
  EXPECT_FALSE(inner_.requests[0].headers.Has("x-cos-security-token"));
}

// The stale header tells two things apart: the caller's request must still hold it, while the sent
// copy must hold one fresh value in its place.
TEST_F(SigningTransportTest, CopyIsSignedAndSentWithoutHostEntryCallerRequestUntouched) {
  inner_.Reply(200);
  auto signer = MakeSigner(kSecretId, kSecretKey, "t");
  common::http::HttpRequest request = EncryptionRequest();
  request.headers.Set("Authorization", "stale");
  ASSERT_TRUE(signer->Send(request).ok());
  EXPECT_EQ(request.headers.Get("Authorization"), "stale");
  EXPECT_FALSE(request.headers.Has("x-cos-security-token"));
  const common::http::HttpRequest& sent = inner_.requests[0];
  EXPECT_FALSE(sent.headers.Has("Host"));
  EXPECT_EQ(sent.host, kBucketHost);
  // Counting the entries catches a signature added beside the old one, which a lookup of a single
  // value could miss.
  EXPECT_EQ(sent.headers.GetAll("Authorization").size(), 1u);
  EXPECT_EQ(sent.headers.Get("User-Agent"), "test-agent/1");
}

struct CredentialCase {
  const char* id;
  const char* key;
  const char* error;  // nullptr: signed and sent
};

// WithParamInterface supplies the parameter alone; TestWithParam would bring in testing::Test a
// second time, next to the one from the fixture.
class CredentialCheckTest : public SigningTransportTest,
                            public testing::WithParamInterface<CredentialCase> {};

// A reply is queued for refused cases too, so an empty request log there means the signer held the
// request back.
TEST_P(CredentialCheckTest, OuterSpacesAreRefusedBeforeAnythingIsSent) {
  inner_.Reply(200);
  auto signer = MakeSigner(GetParam().id, GetParam().key, "");
  common::Result<common::http::HttpReply> reply = signer->Send(EncryptionRequest());
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(inner_.requests.size(), 1u);
  } else {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.status().message(), GetParam().error);
    EXPECT_TRUE(inner_.requests.empty());
  }
}

// The case with an empty id and " key" is refused although an empty id means no signing, so the
// space checks must run before the signer decides to skip signing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialCheckTest,
    testing::Values(CredentialCase{" id", "key", "SecretID is invalid"},
                    CredentialCase{"id ", "key", "SecretID is invalid"},
                    CredentialCase{"id ", " key", "SecretID is invalid"},  // id tested first
                    CredentialCase{"id", "key ", "SecretKey is invalid"},
                    CredentialCase{"", " key", "SecretKey is invalid"},
                    CredentialCase{"i d", "k\te y", nullptr},  // inner spaces, tabs: not tested
                    CredentialCase{"\tid", "key\n", nullptr}));

// Both signers share inner_. The refused request never reaches it, so requests[0] belongs to the
// second signer, whose signature must be unaffected by the refusal.
TEST_F(SigningTransportTest, EachSignerSignsWithItsOwnCredentials) {
  inner_.Reply(200);
  auto refusing = MakeSigner(" bad", kSecretKey, "");
  auto signer = MakeSigner(kSecretId, kSecretKey, "");
  ASSERT_FALSE(refusing->Send(EncryptionRequest()).ok());
  ASSERT_TRUE(signer->Send(EncryptionRequest()).ok());
  EXPECT_EQ(inner_.requests[0].headers.Get("Authorization"),
            std::string(kAuthorizationPrefix) + "&q-header-list=host&q-url-param-list=encryption" +
                "&q-signature=" + kFirstTrySignature);
}

}  // namespace
}  // namespace objectstorage
