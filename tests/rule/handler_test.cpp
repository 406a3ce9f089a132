// ReceiveMessage with a fake machine: what it reads from the invocation's
// environment, what it sends and in which order, and what it prints, with no
// process environment, descriptor or network involved.
#include "rule/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/http/curl/network_settings.h"
#include "runtime/invocation_context.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"
#include "tests/rule/event_of.h"

namespace rule {
namespace {

using common::http::HttpReply;
using common::http::HttpRequest;

constexpr char kAes256[] =
    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
    "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault>"
    "</Rule></ServerSideEncryptionConfiguration>";

ClientContext Event(std::map<std::string, std::string> parameters = {}) {
  ConfigurationItem item;
  item.Region = "ap-guangzhou";
  item.ResourceType = "cos";
  item.ResourceId = "examplebucket-1250000000";
  return EventOf(std::move(item), std::move(parameters));
}

class HandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    machine_.transport = &transport_;
    machine_.on_transport = [this](const common::http::NetworkSettings& settings) {
      networks_.push_back(settings);
    };
    // The store answers the query, Config the report.
    transport_.AnswerWith([](const HttpRequest& request, int) -> common::Result<HttpReply> {
      return request.method == "GET"
                 ? http_testing::MakeReply(200, kAes256)
                 : http_testing::JsonReply(200, R"({"Response":{"RequestId":"q-1"}})");
    });
  }

  // Runs the handler with `variables_` as the function's variables.
  common::Status Receive(ClientContext event) {
    common::Variables variables;
    for (const auto& [name, value] : variables_) variables.Set(name, value);
    runtime::InvocationContext context(runtime::Instant{0, 0}, variables);
    return ReceiveMessage(env_, context, std::move(event));
  }

  std::map<std::string, std::string> variables_;
  env_testing::FakeMachine machine_;
  const common::Env& env_ = machine_.env();
  http_testing::FakeTransport transport_;
  std::vector<common::http::NetworkSettings> networks_;
};

TEST_F(HandlerTest, ReadsTheInvocationsEnvironmentAndSendsWithIt) {
  variables_ = {
      {"TENCENTCLOUD_SECRETID", "AKIDfromenv"},        {"TENCENTCLOUD_SECRETKEY", "key-from-env"},
      {"TENCENTCLOUD_SESSIONTOKEN", "token-from-env"}, {"HTTPS_PROXY", "http://proxy.example:3128"},
      {"SSL_CERT_FILE", "/roots/bundle.pem"},
  };
  ASSERT_TRUE(Receive(Event()).ok());

  // One transport for the invocation, made with its network settings.
  ASSERT_EQ(networks_.size(), 1u);
  EXPECT_EQ(networks_[0].proxy.https_proxy, "http://proxy.example:3128");
  EXPECT_EQ(networks_[0].roots.file, "/roots/bundle.pem");
  // Config's connection is prepared before the query; the report follows it.
  EXPECT_THAT(transport_.prepared,
              testing::ElementsAre("https://config.internal.tencentcloudapi.com/"));
  ASSERT_EQ(transport_.requests.size(), 2u);
  const HttpRequest& query = transport_.requests[0];
  EXPECT_EQ(query.url,
            "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/?encryption");
  EXPECT_NE(query.headers.Get("Authorization").value_or("").find("q-ak=AKIDfromenv&"),
            std::string::npos);
  EXPECT_EQ(query.headers.Get("x-cos-security-token"), "token-from-env");
  const HttpRequest& report = transport_.requests[1];
  EXPECT_EQ(report.url, transport_.prepared[0]);
  EXPECT_EQ(report.headers.Get("X-TC-Token"), "token-from-env");
  EXPECT_NE(report.body.find(R"("ComplianceType":"COMPLIANT")"), std::string::npos);

  EXPECT_EQ(machine_.out.text(),
            "SCF:ReceiveMessage:Event: "
            R"({"InvokingEvent":{"TriggerType":"","ConfigurationItem":{"AccountId":0,)"
            R"("Region":"ap-guangzhou","Zone":"","Configuration":"","ResourceCreationTime":0,)"
            R"("ResourceType":"cos","ResourceId":"examplebucket-1250000000","ResourceStatus":"",)"
            R"("ResourceName":"","Tags":null,"CaptureTime":0}},"RuleParameters":{},)"
            R"("ResultToken":"t-1","OrderingTimestamp":0})"
            "\n"
            R"({"Response":{"RequestId":"q-1"}})");
  EXPECT_EQ(machine_.err.text(), "");
}

// The trace switch is the machine's, not the invocation's: with the Env's
// trace log on, the invocation's steps go to the Env's standard error,
// timed by its clock; RULE_TRACE among the invocation's variables changes
// nothing.
TEST_F(HandlerTest, TraceStepsGoThroughTheEnvsTraceLog) {
  variables_["RULE_TRACE"] = "1";
  ASSERT_TRUE(Receive(Event()).ok());
  EXPECT_EQ(machine_.err.Take(), "");

  machine_.trace = true;
  ASSERT_TRUE(Receive(Event()).ok());
  EXPECT_EQ(machine_.err.Take(),
            "trace 5000000 +0.000 faults 7/0 invocation begins\n"
            "trace 5000000 +0.000 faults 7/0 invocation ends\n");
}

// RULE_DEBUG is the invocation's own: read from its variables, each time.
TEST_F(HandlerTest, DebugSwitchComesFromTheInvocationsVariables) {
  const ClientContext event = Event({{"Owner", "team"}});
  ASSERT_TRUE(Receive(event).ok());
  EXPECT_EQ(machine_.err.Take(), "");

  variables_["RULE_DEBUG"] = "1";
  ASSERT_TRUE(Receive(event).ok());
  EXPECT_THAT(machine_.err.Take(),
              testing::HasSubstr("ReceiveMessage: RuleParameters not read: \"Owner\"\n"));
}

// The key service's connection is prepared beside Config's, and the key
// described, only when the policy has key requirements; without them not
// one request or preparation goes to it.
TEST_F(HandlerTest, KeyServiceOnlyWithKeyRequirements) {
  transport_.AnswerWith([](const HttpRequest& request, int) -> common::Result<HttpReply> {
    if (request.method == "GET") {
      return http_testing::MakeReply(
          200,
          "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
          "<SSEAlgorithm>KMS</SSEAlgorithm><KMSMasterKeyID>key-1</KMSMasterKeyID>"
          "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>");
    }
    if (request.host == "kms.internal.tencentcloudapi.com") {
      return http_testing::JsonReply(
          200, R"({"Response":{"KeyMetadata":{"KeyState":"Enabled"},"RequestId":"k-1"}})");
    }
    return http_testing::JsonReply(200, R"({"Response":{"RequestId":"q-1"}})");
  });
  ASSERT_TRUE(Receive(Event()).ok());
  EXPECT_THAT(transport_.prepared,
              testing::ElementsAre("https://config.internal.tencentcloudapi.com/"));
  ASSERT_EQ(transport_.requests.size(), 2u);

  transport_.prepared.clear();
  transport_.requests.clear();
  ClientContext event = Event({{"KMSKeyRequirements", "Enabled"}});
  event.InvokingEvent->ConfigurationItem->Region = "ap-shanghai";
  ASSERT_TRUE(Receive(event).ok());
  EXPECT_THAT(transport_.prepared,
              testing::ElementsAre("https://config.internal.tencentcloudapi.com/",
                                   "https://kms.internal.tencentcloudapi.com/"));
  ASSERT_EQ(transport_.requests.size(), 3u);
  const HttpRequest& describe = transport_.requests[1];
  EXPECT_EQ(describe.url, "https://kms.internal.tencentcloudapi.com/");
  EXPECT_EQ(describe.body, R"({"KeyId":"key-1"})");
  EXPECT_EQ(describe.headers.Get("X-TC-Region"), "ap-shanghai");
  EXPECT_NE(transport_.requests[2].body.find(R"("ComplianceType":"COMPLIANT")"), std::string::npos);
}

// An exempt bucket: no storage request, one "Exemption:" line, and the
// evaluation reported NOT_APPLICABLE in the usual request.
TEST_F(HandlerTest, ExemptBucketIsReportedNotApplicableWithoutAQuery) {
  ClientContext event = Event({{"ExemptionTag", "compliance-exempt"}, {"Annotate", "true"}});
  event.InvokingEvent->ConfigurationItem->Tags =
      std::vector<Tag>{{"team", "logs"}, {"compliance-exempt", "2023-12-31"}};
  ASSERT_TRUE(Receive(event).ok());  // the machine's clock reads 2023-11-14
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(transport_.requests[0].body,
            R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":)"
            R"("examplebucket-1250000000","ComplianceResourceType":"cos",)"
            R"("ComplianceRegion":"ap-guangzhou","ComplianceType":"NOT_APPLICABLE",)"
            R"x("Annotation":{"Configuration":"exempt until 2023-12-31 (tag compliance-exempt)",)x"
            R"("DesiredValue":"SSEAlgorithm: any","Operator":"NotEmpty","Property":)"
            R"("ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault"}}]})");
  const std::string out = machine_.out.text();
  EXPECT_THAT(out, testing::HasSubstr("\nExemption: examplebucket-1250000000: exempt until "
                                      "2023-12-31 (tag compliance-exempt): not evaluated, "
                                      "reported NOT_APPLICABLE\n{\"Response\":"));
}

// An event that names no resource ends the invocation with the failure
// the dispatcher turns into a crash record, after the event line, and
// nothing is sent.
TEST_F(HandlerTest, EventWithoutResourceThrowsAndSendsNothing) {
  ClientContext event;
  event.ResultToken = "t-none";
  try {
    (void)Receive(event);
    ADD_FAILURE() << "no failure thrown";
  } catch (const common::Failure& failure) {
    EXPECT_EQ(failure.status().kind(), kMissingResourceError);
  }
  EXPECT_TRUE(transport_.requests.empty());
  EXPECT_EQ(machine_.out.text(),
            "SCF:ReceiveMessage:Event: "
            R"({"InvokingEvent":null,"RuleParameters":null,"ResultToken":"t-none",)"
            R"("OrderingTimestamp":0})"
            "\n");
}

// A peer that echoes the role's secrets gets none of them into any line the
// process writes: the outcome line and the debug lines alike.
TEST_F(HandlerTest, NoLineCarriesTheRolesSecrets) {
  variables_ = {{"TENCENTCLOUD_SECRETID", "AKIDvisible"},
                {"TENCENTCLOUD_SECRETKEY", "key-from-env"},
                {"TENCENTCLOUD_SESSIONTOKEN", "token-from-env"},
                {"RULE_DEBUG", "1"}};
  transport_.AnswerWith([](const HttpRequest& request, int) -> common::Result<HttpReply> {
    if (request.method == "GET") {
      return http_testing::MakeReply(403, "<Error><Code>Denied token-from-env</Code></Error>");
    }
    return http_testing::JsonReply(
        200, R"({"Response":{"Error":{"Code":"AuthFailure.TokenFailure","Message":)"
             R"("token token-from-env, key key-from-env"},"RequestId":"q-2"}})");
  });
  ASSERT_TRUE(Receive(Event()).ok());
  const std::string out = machine_.out.text();
  const std::string err = machine_.err.text();
  EXPECT_THAT(out, testing::HasSubstr("An API error has returned: [TencentCloudSDKError] "
                                      "Code=AuthFailure.TokenFailure, Message=token [redacted], "
                                      "key [redacted], RequestId=q-2"));
  for (const std::string& text : {out, err}) {
    EXPECT_EQ(text.find("token-from-env"), std::string::npos) << text;
    EXPECT_EQ(text.find("key-from-env"), std::string::npos) << text;
  }
  EXPECT_NE(err.find("AKIDvisible"), std::string::npos);  // the id is no secret
}

}  // namespace
}  // namespace rule
