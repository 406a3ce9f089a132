// The encryption check under key requirements: which keys are described,
// and the decision, with the store and the key service scripted.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cloudapi/key_service_client.h"
#include "rule/compliance.h"
#include "rule/key_inspector.h"
#include "rule/policy.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"

namespace rule {
namespace {

using common::http::HttpReply;
using common::http::HttpRequest;
using http_testing::FakeTransport;

constexpr char kBucket[] = "examplebucket-1250000000";
constexpr char kEndpoint[] = "cos.ap-guangzhou.myqcloud.com";
// This host is what separates the two services: Cloud::Answer routes by it, and Check uses it to
// decide how a request is recorded.
constexpr char kKeyHost[] = "kms.internal.tencentcloudapi.com";

// Wraps each rule body in its own Rule element and keeps the given order, which the found text and
// the order of key descriptions in the tests depend on. The bodies go in unescaped, so they must
// already be XML.
std::string Configuration(std::vector<std::string> rules) {
  std::string body = "<ServerSideEncryptionConfiguration>";
  for (const std::string& rule : rules) {
    body += "<Rule><ApplyServerSideEncryptionByDefault>" + rule +
            "</ApplyServerSideEncryptionByDefault></Rule>";
  }
  return body + "</ServerSideEncryptionConfiguration>";
}
std::string Kms(std::string key) {
  return "<SSEAlgorithm>KMS</SSEAlgorithm><KMSMasterKeyID>" + key + "</KMSMasterKeyID>";
}
// A KMS rule without a KMSMasterKeyID element stands for the store's default key, which the found
// text shows as "(none)".
const std::string kKmsNoKey = "<SSEAlgorithm>KMS</SSEAlgorithm>";
const std::string kSm4 = "<SSEAlgorithm>SM4</SSEAlgorithm>";

// The key service's metadata of each key; an unknown one is not found.
const std::map<std::string, std::string> kKeys = {
    {"key-1", R"("KeyState":"Enabled","Owner":"user","KeyRotationEnabled":true)"},
    {"key-off", R"("KeyState":"Disabled","Owner":"user","KeyRotationEnabled":true)"},
    {"key-product", R"("KeyState":"Enabled","Owner":"cloud_product","KeyRotationEnabled":true)"},
};

// Answers the store with `storage` (a set request stores its body, which
// later queries answer) and the key service from kKeys.
struct Cloud {
  std::string storage;
  // RemediationSetsOnlyAKeyThatPasses starts this at 404 to play a bucket without a configuration.
  int storage_status = 200;

  // Routes by host first, so that a request to the key service never touches the stored
  // configuration. For the store, a PUT changes the state and any other method reads it.
  common::Result<HttpReply> Answer(const HttpRequest& request) {
    if (request.host == kKeyHost) {
      // The searched text is 9 characters long, so adding 9 lands on the first character of the
      // id. In {"KeyId":"key-1"} it is found at 1, the id starts at 10 and the closing quote is at
      // 15, giving 5 characters. The body must have no blank after the colon.
      const size_t at = request.body.find("\"KeyId\":\"") + 9;
      const std::string key = request.body.substr(at, request.body.find('"', at) - at);
      auto found = kKeys.find(key);
      if (found == kKeys.end()) {
        // The key service reports this error inside a reply of HTTP status 200, so the client has
        // to find it in the body and not in the status.
        return http_testing::JsonReply(
            200, R"({"Response":{"Error":{"Code":"ResourceUnavailable.CmkNotFound",)"
                 R"("Message":"not found"},"RequestId":"k"}})");
      }
      // The pieces build one JSON object: the id, its closing quote and a comma, then the members
      // from kKeys, which are stored without braces for this purpose.
      return http_testing::JsonReply(200, R"({"Response":{"KeyMetadata":{"KeyId":")" + key + "\"," +
                                              found->second + R"(},"RequestId":"k"}})");
    }
    if (request.method == "PUT") {
      storage = request.body;
      // Without this a bucket that began at 404 would keep answering 404, and the read back after
      // a remedy would not see what was set.
      storage_status = 200;
      return http_testing::MakeReply(200);
    }
    return http_testing::MakeReply(storage_status, storage);
  }
};

struct Outcome {
  std::string compliance_type;
  // Requests to both services share this one list, in the order sent, so a test can tell whether a
  // key was described before or after a PUT.
  std::vector<std::string> requests;  // "GET", "PUT", "kms key-1"
  Verdict verdict;
};

// Runs one whole check against its own copy of the cloud, so a PUT in one case cannot reach
// another. The parameters go through ReadPolicy as in a real run; the requests are then taken from
// the transport once the verdict is reached.
Outcome Check(Cloud cloud, std::map<std::string, std::string> parameters) {
  // The lambda holds the cloud by reference because a PUT must change the state that later
  // requests read.
  FakeTransport transport(
      [&cloud](const HttpRequest& request, int) { return cloud.Answer(request); });
  PolicyReading reading = ReadPolicy(parameters);
  BucketCheck check;
  check.bucket_name = kBucket;
  check.endpoint = kEndpoint;
  check.credentials = common::Credentials{"AKIDkeys", "keys-secret", ""};
  env_testing::FakeMachine machine;
  // The reference points into the machine, which therefore has to live until the check is done.
  const common::Env& env = machine.env();
  Invocation invocation;
  invocation.credentials = check.credentials;
  // The key client uses the same transport as the store's requests, which is what puts both into
  // one recorded sequence. The region given here is the one expected in the X-TC-Region header
  // below.
  cloudapi::KeyServiceClient keys = KeyServiceClientFor(invocation, "ap-guangzhou", transport, env);
  Outcome outcome;
  outcome.verdict =
      getComplianceType(check, reading.policy, transport, env, common::Diagnostics(), &keys);
  outcome.compliance_type = outcome.verdict.compliance_type();
  for (const HttpRequest& request : transport.requests) {
    // Store requests are recorded by method alone; the key service's are recorded with their body,
    // because the body says which key was described.
    if (request.host != kKeyHost) {
      outcome.requests.push_back(request.method);
      continue;
    }
    // These checks run for each key request of every test that calls Check, so a wrong header
    // fails them even where the verdict is right.
    EXPECT_EQ(request.headers.Get("X-TC-Action"), "DescribeKey");
    EXPECT_EQ(request.headers.Get("X-TC-Version"), "2019-01-18");
    EXPECT_EQ(request.headers.Get("X-TC-Region"), "ap-guangzhou");
    EXPECT_EQ(request.url, "https://kms.internal.tencentcloudapi.com/");
    outcome.requests.push_back("kms " + request.body);
  }
  return outcome;
}

TEST(KeyRequirementsTest, DecisionsAndTheKeysDescribed) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> parameters;
    std::string storage;
    std::vector<std::string> requests;
    const char* compliance_type;
    std::string found;
  };
  const std::string describe_1 = R"(kms {"KeyId":"key-1"})";
  // Keys are described only when the answer can matter. An accepted SM4 rule settles the check, so
  // key-off is not described although its rule comes first. A rule whose key id is not listed is
  // rejected before its key is looked at. Two rules with key-off cause one request, yet both show
  // its finding. With k-a to k-d, three requests are sent and the fourth key fails unconfirmed.
  const Case cases[] = {
      {"without the parameter nothing is described",
       {},
       Configuration({Kms("key-off")}),
       {"GET"},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-off"},
      {"an enabled key",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({Kms("key-1")}),
       {"GET", describe_1},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (key Enabled)"},
      {"a disabled key",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({Kms("key-off")}),
       {"GET", R"(kms {"KeyId":"key-off"})"},
       "NON_COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-off (key Disabled)"},
      {"a key the account cannot find",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({Kms("key-elsewhere")}),
       {"GET", R"(kms {"KeyId":"key-elsewhere"})"},
       "NON_COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-elsewhere (key not found in this account: "
       "ResourceUnavailable.CmkNotFound)"},
      {"a cloud product's key under CustomerManaged",
       {{"KMSKeyRequirements", "CustomerManaged"}},
       Configuration({Kms("key-product")}),
       {"GET", R"(kms {"KeyId":"key-product"})"},
       "NON_COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-product (key Enabled, owner cloud_product)"},
      {"the store's default key under Enabled needs no call",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({kKmsNoKey}),
       {"GET"},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: (none)"},
      {"the store's default key under CustomerManaged fails without a call",
       {{"KMSKeyRequirements", "CustomerManaged"}},
       Configuration({kKmsNoKey}),
       {"GET"},
       "NON_COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: (none) (the store's default key, not customer "
       "managed)"},
      {"a rule that is not KMS complies without a call",
       {{"KMSKeyRequirements", "Enabled"}, {"SSEAlgorithm", "KMS,SM4"}},
       Configuration({Kms("key-off"), kSm4}),
       {"GET"},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-off; SSEAlgorithm: SM4"},
      {"a rejected rule's key is not described",
       {{"KMSKeyRequirements", "Enabled"}, {"KMSMasterKeyID", "key-1"}},
       Configuration({Kms("key-off"), Kms("key-1")}),
       {"GET", describe_1},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-off; SSEAlgorithm: KMS, KMSMasterKeyID: key-1 "
       "(key Enabled)"},
      {"several keys: each described once, one passing suffices",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({Kms("key-off"), Kms("key-off"), Kms("key-1")}),
       {"GET", R"(kms {"KeyId":"key-off"})", describe_1},
       "COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: key-off (key Disabled); SSEAlgorithm: KMS, "
       "KMSMasterKeyID: key-off (key Disabled); SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (key "
       "Enabled)"},
      {"at most three distinct keys",
       {{"KMSKeyRequirements", "Enabled"}},
       Configuration({Kms("k-a"), Kms("k-b"), Kms("k-c"), Kms("k-d")}),
       {"GET", R"(kms {"KeyId":"k-a"})", R"(kms {"KeyId":"k-b"})", R"(kms {"KeyId":"k-c"})"},
       "NON_COMPLIANT",
       "SSEAlgorithm: KMS, KMSMasterKeyID: k-a (key not found in this account: "
       "ResourceUnavailable.CmkNotFound); SSEAlgorithm: KMS, KMSMasterKeyID: k-b (key not found "
       "in this account: ResourceUnavailable.CmkNotFound); SSEAlgorithm: KMS, KMSMasterKeyID: k-c "
       "(key not found in this account: ResourceUnavailable.CmkNotFound); SSEAlgorithm: KMS, "
       "KMSMasterKeyID: k-d (key state not confirmed: more than 3 distinct keys to describe)"},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.storage = c.storage;
    const Outcome outcome = Check(cloud, c.parameters);
    // Comparing the whole list fixes the number and order of the calls as well as their content.
    EXPECT_EQ(outcome.requests, c.requests) << c.name;
    EXPECT_EQ(outcome.compliance_type, c.compliance_type) << c.name;
    EXPECT_EQ(outcome.verdict.found, c.found) << c.name;
  }
}

TEST(KeyRequirementsTest, WantedTextNamesTheRequirements) {
  Cloud cloud;
  cloud.storage = Configuration({Kms("key-off")});
  // The requirements are given in reverse order and mixed letter case; the verdict's texts must
  // still name them in the fixed order and spelling.
  const Outcome outcome =
      Check(cloud, {{"KMSKeyRequirements", "customermanaged,Enabled"}, {"SSEAlgorithm", "KMS"}});
  EXPECT_EQ(outcome.verdict.wanted, "SSEAlgorithm: KMS; KMS key: Enabled, CustomerManaged");
  // key-off belongs to a user, so ownership is met and the reason names only the state.
  EXPECT_EQ(outcome.verdict.reason,
            "no KMS key of an accepted rule meets the key requirements (Enabled, "
            "CustomerManaged): the KMS key key-off is Disabled, not Enabled");
}

// A remedy's key that fails the requirements is never set; one that passes
// is set, and its read back judged without describing the key again.
TEST(KeyRequirementsTest, RemediationSetsOnlyAKeyThatPasses) {
  const std::string no_configuration = "<Error><Code>NoSuchEncryptionConfiguration</Code></Error>";
  struct Case {
    const char* key;
    std::vector<std::string> requests;
    const char* compliance_type;
    std::string remediation;
  };
  // For key-1 the order is read, describe, set, read back. The single describe request shows that
  // the finding made before the PUT is used again. For the other keys the list ends after the
  // describe request, so nothing is set.
  const Case cases[] = {
      {"key-1",
       {"GET", R"(kms {"KeyId":"key-1"})", "PUT", "GET"},
       "COMPLIANT",
       "default encryption set to KMS (key key-1)"},
      {"key-off",
       {"GET", R"(kms {"KeyId":"key-off"})"},
       "NON_COMPLIANT",
       "not attempted: the KMS key key-off fails the key requirements (key Disabled)"},
      {"key-gone",
       {"GET", R"(kms {"KeyId":"key-gone"})"},
       "NON_COMPLIANT",
       "not attempted: the KMS key key-gone fails the key requirements (key not found in this "
       "account: ResourceUnavailable.CmkNotFound)"},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.storage = no_configuration;
    // Body and status together say that no configuration exists. Both are replaced when the PUT
    // arrives, so the second GET returns the new configuration with 200.
    cloud.storage_status = 404;
    const Outcome outcome =
        Check(cloud,
              {{"KMSKeyRequirements", "Enabled"}, {"Remediate", "KMS"}, {"KMSMasterKeyID", c.key}});
    // The read back shows what was set.
    EXPECT_EQ(outcome.requests, c.requests) << c.key;
    EXPECT_EQ(outcome.verdict.remediation, c.remediation) << c.key;
  }
}

TEST(KeyInspectorTest, TooLittleTimeOrNoClientConfirmsNothing) {
  FakeTransport transport;
  env_testing::FakeMachine machine;
  const common::Env& env = machine.env();
  // An empty invocation is enough, since the client must not be asked to send anything.
  cloudapi::KeyServiceClient client = KeyServiceClientFor(Invocation(), "ap-x", transport, env);
  // The deadline is only 100 milliseconds away, which the inspector must judge too short to start
  // a call.
  KeyInspector late(&client, KeyRequirements{true, false, false},
                    common::DeadlineClock::now() + std::chrono::milliseconds(100));
  EXPECT_EQ(late.Inspect("key-1").shown, "key state not confirmed: too little time left");
  // Here there is no deadline, so the missing client alone must make the key fail.
  KeyInspector without(nullptr, KeyRequirements{true, false, false}, std::nullopt);
  EXPECT_FALSE(without.Inspect("key-1").passes);
  // Both inspectors are covered by this: the first would have used this transport, and the second
  // has no client to send with.
  EXPECT_TRUE(transport.requests.empty());
}

}  // namespace
}  // namespace rule
