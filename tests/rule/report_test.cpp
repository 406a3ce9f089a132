// putRuleResule: the request it sends and the three outcomes it prints or
// returns.
#include "rule/report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/http/transport.h"
#include "common/status.h"
#include "tests/common/fake_env.h"
#include "tests/common/http/fake_transport.h"
#include "tests/rule/event_of.h"

namespace rule {
namespace {

using common::http::HttpReply;
using common::http::HttpRequest;

// Sends one evaluation through putRuleResule against a fake transport and checks the request, the
// printed text and the returned outcome. The fixture's Report builds a client from the fixture's
// credentials, diagnostics and fake machine, runs the call and gives back the printed text, with a
// returned failure appended. Sent and last_outcome_ then show the request and the outcome of that
// run, so tests change credentials_ or diagnostics_ before calling Report. The retry test builds
// its client itself because it needs a different reply for each attempt.
HttpReply Reply(int status, std::string body, std::string encoding = "") {
  HttpReply reply;
  reply.status = status;
  reply.headers.Add("Content-Type", "application/json");
  if (!encoding.empty()) reply.headers.Add("Content-Encoding", encoding);
  reply.body = std::move(body);
  return reply;
}

// Region and type vary by test, the resource id is fixed. The Configuration text is a marker: the
// tests that compare the whole body would fail if it were sent along.
ClientContext Event(std::string region, std::string type) {
  ConfigurationItem item;
  item.Region = std::move(region);
  item.ResourceType = std::move(type);
  item.ResourceId = "bucket-1250000000";
  item.Configuration = "{\"not\":\"sent\"}";
  return EventOf(std::move(item));
}

class ReportTest : public ::testing::Test {
 protected:
  // Runs the report against `reply`; returns what it printed, or
  // "failed <kind>: <message>".
  std::string Report(const ClientContext& event, common::Result<HttpReply> reply,
                     Decision decision = Decision::kCompliant,
                     common::Deadline deadline = std::nullopt) {
    // Short form for tests that care only about the decision: the verdict's other members keep
    // their defaults and annotation is off.
    Verdict verdict;
    verdict.decision = decision;
    return Report(event, std::move(reply), verdict, false, deadline);
  }
  std::string Report(const ClientContext& event, common::Result<HttpReply> reply,
                     const Verdict& verdict, bool annotate,
                     common::Deadline deadline = std::nullopt) {
    // A new transport for each run, so request counts and Sent() speak of the latest run alone. A
    // reference obtained from Sent() dangles after the next call.
    transport_ = std::make_unique<http_testing::FakeTransport>();
    // Gives the same reply to every request, so a report that is sent again would show up as a
    // second recorded request rather than as a missing reply.
    transport_->AnswerWith([reply](const HttpRequest&, int) { return reply; });
    // This is midnight UTC, the first second of the day that the Credential scope of the
    // Authorization header names in a test below.
    machine_.now = 1700006400;
    machine_.nonce = 1;
    Invocation invocation;
    invocation.credentials = credentials_;
    invocation.diagnostics = diagnostics_;
    // Set after diagnostics_ is copied, so a test need only flip the debug flag and the dump still
    // lands in the fake machine's standard error.
    invocation.diagnostics.sink = &machine_.err;
    cloudapi::ConfigClient client = ReportClient(invocation, *transport_, env_);
    common::Result<ReportOutcome> outcome =
        putRuleResule(*event.InvokingEvent->ConfigurationItem, event.ResultToken, verdict, annotate,
                      deadline, client, machine_.out);
    // Taken before the outcome is looked at, so text printed ahead of a returned failure would
    // appear in front of "failed" and break the comparison.
    const std::string printed = machine_.out.Take();
    if (!outcome.ok()) {
      return printed + "failed " + outcome.status().kind() + ": " + outcome.status().message();
    }
    // Reached only when the call returns an outcome. After a returned failure the value of the run
    // before is still here.
    last_outcome_ = *outcome;
    return printed;
  }

  // Uses at(), so a run that sent nothing throws instead of reading outside the list.
  const HttpRequest& Sent() const { return transport_->requests.at(0); }

  env_testing::FakeMachine machine_;
  // Bound to machine_, so it must be declared after it: members are initialised in the order of
  // declaration.
  const common::Env& env_ = machine_.env();
  common::Credentials credentials_{"AKIDEXAMPLE", "secret-key", "session-token"};
  common::Diagnostics diagnostics_;
  std::unique_ptr<http_testing::FakeTransport> transport_;
  ReportOutcome last_outcome_;
};

TEST_F(ReportTest, PrintsTheOutcome) {
  struct Case {
    const char* name;
    common::Result<HttpReply> reply;
    std::string printed;
  } cases[] = {
      {"success prints the response alone", Reply(200, R"({"Response":{"RequestId":"q-1"}})"),
       R"({"Response":{"RequestId":"q-1"}})"},
      {"success without response", Reply(200, "{}"), R"({"Response":null})"},
      {"api error",
       Reply(200, R"({"Response":{"Error":{"Code":"InternalError","Message":"m"},)"
                  R"("RequestId":"q-1"}})"),
       "An API error has returned: [TencentCloudSDKError] Code=InternalError, Message=m, "
       "RequestId=q-1"},
      {"transport failure",
       common::Status::Error(common::http::kNetworkError,
                             "Post \"https://config.internal.tencentcloudapi.com/\": refused"),
       "An API error has returned: [TencentCloudSDKError] Code=ClientError.NetworkError, "
       "Message=Fail to get response because Post "
       "\"https://config.internal.tencentcloudapi.com/\": refused"},
      {"other failure is returned, nothing printed", Reply(200, "{}", "br"),
       "failed ApiCallError: Content-Encoding not support: br"},
      {"a peer's line breaks stay inside the one outcome",
       Reply(502, "<html>\r\n<body>bad\nSCF:ReceiveMessage:Event: {}</body>"),
       "An API error has returned: [TencentCloudSDKError] Code=ClientError.ParseJsonError, "
       "Message=Fail to parse json content: <html>\\r\\n<body>bad\\nSCF:ReceiveMessage:Event: "
       "{}</body>, because: invalid character '<' looking for beginning of value at offset 0"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Report(Event("ap-shanghai", "cos"), std::move(c.reply)), c.printed) << c.name;
    // None of these outcomes is sent again. The transport failure lacks the NothingSent detail, so
    // the report may have arrived, and InternalError is not retried as RequestLimitExceeded is in
    // the retry test.
    EXPECT_EQ(transport_->requests.size(), 1u) << c.name;
  }
}

// What the report says of how it ended, for the evidence record.
TEST_F(ReportTest, TellsWhetherTheEvaluationWasRecorded) {
  Report(Event("ap-guangzhou", "cos"), Reply(200, R"({"Response":{"RequestId":"q-1"}})"));
  EXPECT_TRUE(last_outcome_.recorded);
  EXPECT_EQ(last_outcome_.request_id, "q-1");
  EXPECT_EQ(last_outcome_.error, "");
  // An API error still counts as an outcome and not as a returned failure, so last_outcome_ is
  // replaced. The new request id q-2 shows that it is not left over from the first run.
  Report(Event("ap-guangzhou", "cos"),
         Reply(200, R"({"Response":{"Error":{"Code":"InternalError","Message":"m"},)"
                    R"("RequestId":"q-2"}})"));
  EXPECT_FALSE(last_outcome_.recorded);
  EXPECT_EQ(last_outcome_.request_id, "q-2");
  // The error text for the record lacks the "An API error has returned: " lead that the printed
  // form has.
  EXPECT_EQ(last_outcome_.error,
            "[TencentCloudSDKError] Code=InternalError, Message=m, RequestId=q-2");
}

TEST_F(ReportTest, SendsOneEvaluationThroughTheGuangzhouClient) {
  Report(Event("eu-frankfurt", ""), Reply(200, "{}"), Decision::kNonCompliant);
  const HttpRequest& sent = Sent();
  EXPECT_EQ(sent.url, "https://config.internal.tencentcloudapi.com/");
  // The whole body is compared: an empty resource type is sent as an empty string, and the
  // unannotated evaluation still carries both Annotation fields, empty.
  EXPECT_EQ(sent.body,
            R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"bucket-1250000000",)"
            R"("ComplianceResourceType":"","ComplianceRegion":"eu-frankfurt",)"
            R"("ComplianceType":"NON_COMPLIANT",)"
            R"("Annotation":{"Configuration":"","DesiredValue":""}}]})");
  // The region of the call and the region of the resource are separate: the header says
  // ap-guangzhou while the body reports eu-frankfurt.
  EXPECT_EQ(sent.headers.Get("X-TC-Region"), "ap-guangzhou");
  EXPECT_EQ(sent.headers.Get("X-TC-Token"), "session-token");
  EXPECT_EQ(sent.headers.Get("X-TC-Timestamp"), "1700006400");
  EXPECT_EQ(sent.headers.Get("X-TC-Language"), "zh-CN");
  EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
  // rfind with position 0 matches only at the start, so this is a prefix check. The signature's
  // value is left open.
  EXPECT_EQ(sent.headers.Get("Authorization")
                ->rfind("TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2023-11-15/config/tc3_request, "
                        "SignedHeaders=content-type;host, Signature=",
                        0),
            0u);
}

// The verdict's texts reach Config only when the rule's parameters ask for
// annotation; otherwise the evaluation is byte for byte the unannotated one.
TEST_F(ReportTest, AnnotationCarriesTheVerdictsTextsOnlyWhenAsked) {
  // The members are filled by position, so a change in their order changes what is tested. "why"
  // must not turn up in any of the three bodies.
  Verdict verdict{Decision::kNonCompliant,
                  "why",
                  "SSEAlgorithm: AES256",
                  "SSEAlgorithm: KMS",
                  "ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault",
                  "In",
                  ""};
  const std::string head =
      R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"bucket-1250000000",)"
      R"("ComplianceResourceType":"cos","ComplianceRegion":"ap-guangzhou",)"
      R"("ComplianceType":"NON_COMPLIANT",)";
  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"), verdict, false);
  EXPECT_EQ(Sent().body, head + R"("Annotation":{"Configuration":"","DesiredValue":""}}]})");

  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"), verdict, true);
  EXPECT_EQ(Sent().body, head + R"("Annotation":{"Configuration":"SSEAlgorithm: AES256",)"
                                R"("DesiredValue":"SSEAlgorithm: KMS","Operator":"In",)"
                                R"("Property":"ServerSideEncryptionConfiguration.Rule.)"
                                R"(ApplyServerSideEncryptionByDefault"}}]})");

  // Nothing compared: Operator and Property stay absent.
  verdict.property = "";
  // With property and comparison both empty, the two keys are left out altogether, unlike
  // Configuration and DesiredValue, which are sent even when empty.
  verdict.comparison = "";
  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"), verdict, true);
  EXPECT_EQ(Sent().body, head + R"("Annotation":{"Configuration":"SSEAlgorithm: AES256",)"
                                R"("DesiredValue":"SSEAlgorithm: KMS"}}]})");
}

TEST_F(ReportTest, EmptyCredentialIsSentAsItIs) {
  credentials_ = common::Credentials{};
  ClientContext event = Event("ap-guangzhou", "cos");
  event.ResultToken = "";
  EXPECT_EQ(Report(event, Reply(200, "{}")), R"({"Response":null})");
  // An empty token leaves the header out, whereas the empty ResultToken is kept in the body as an
  // empty string.
  EXPECT_FALSE(Sent().headers.Has("X-TC-Token"));
  EXPECT_NE(Sent().body.find(R"({"ResultToken":"",)"), std::string::npos);
}

// The debug switch comes from the handler's reading: on, the Config client's
// request and reply go to standard error, secrets masked; off, nothing does:
// the report reads no variable of its own.
TEST_F(ReportTest, DebugSwitchShowsTheExchangeOnStandardError) {
  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"));
  EXPECT_EQ(machine_.err.Take(), "");

  diagnostics_.debug = true;
  EXPECT_EQ(Report(Event("ap-guangzhou", "cos"), Reply(200, "{}")), R"({"Response":null})");
  // Taken once into a variable, since Take also empties the buffer and a second call would find
  // nothing to check.
  const std::string log = machine_.err.Take();
  EXPECT_NE(log.find("[DEBUG] http request: POST / HTTP/1.1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[DEBUG] http response: HTTP/1.1 200"), std::string::npos) << log;
  EXPECT_NE(log.find("X-TC-Token: ***\r\n"), std::string::npos) << log;
  // The mask alone is not enough: neither the token nor the secret key may appear anywhere in the
  // dump.
  EXPECT_EQ(log.find("session-token"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-key"), std::string::npos) << log;
}

// A report Config did not process is sent again, up to three more times,
// after backoff waits drawn from the machine's random source; only the
// final outcome is printed, every attempt is in the debug dump.
TEST_F(ReportTest, UnprocessedReportsAreSentAgainAndOnlyTheFinalOutcomePrinted) {
  const common::Result<HttpReply> throttled =
      Reply(200, R"({"Response":{"Error":{"Code":"RequestLimitExceeded","Message":"slow"},)"
                 R"("RequestId":"q-t"}})");
  const common::Result<HttpReply> recorded = Reply(200, R"({"Response":{"RequestId":"q-ok"}})");
  // Same message as the transport failure in the outcome test, but with NothingSent attached. That
  // detail makes it fit to be sent again.
  const common::Result<HttpReply> refused = common::Status::WithDetail(
      common::http::kNetworkError, "Post \"https://config.internal.tencentcloudapi.com/\": refused",
      common::http::NothingSent{});
  struct Case {
    const char* name;
    std::vector<common::Result<HttpReply>> replies;
    size_t sends;
    std::string printed;
  };
  // In the third row the fifth reply would be a success, but the limit of one send and three
  // repeats leaves it in the queue, and the fourth throttling is what gets printed.
  const Case cases[] = {
      {"throttled once", {throttled, recorded}, 2, R"({"Response":{"RequestId":"q-ok"}})"},
      {"throttled twice",
       {throttled, throttled, recorded},
       3,
       R"({"Response":{"RequestId":"q-ok"}})"},
      {"throttled every time",
       {throttled, throttled, throttled, throttled, recorded},
       4,
       "An API error has returned: [TencentCloudSDKError] Code=RequestLimitExceeded, "
       "Message=slow, RequestId=q-t"},
      {"refused once", {refused, recorded}, 2, R"({"Response":{"RequestId":"q-ok"}})"},
  };
  diagnostics_.debug = true;
  for (const Case& c : cases) {
    machine_.sleeps.clear();
    machine_.err.Take();
    transport_ = std::make_unique<http_testing::FakeTransport>();
    for (const auto& reply : c.replies) transport_->Queue(reply);
    // Half the span yields waits of 0.1, 0.2 and 0.4 s, so the spans themselves are 0.2, 0.4 and
    // 0.8 s, doubling each time.
    machine_.nonce = uint64_t{1} << 62;  // half way: half the span
    Invocation invocation;
    invocation.credentials = credentials_;
    invocation.diagnostics = diagnostics_;
    invocation.diagnostics.sink = &machine_.err;
    cloudapi::ConfigClient client = ReportClient(invocation, *transport_, env_);
    Verdict verdict;
    const ClientContext event = Event("ap-guangzhou", "cos");
    // Holds for the row that is throttled to the end as well, because an API error is printed and
    // not returned. The 30 s deadline leaves ample room for waits of at most 0.7 s in total.
    ASSERT_TRUE(putRuleResule(*event.InvokingEvent->ConfigurationItem, event.ResultToken, verdict,
                              false, common::DeadlineClock::now() + std::chrono::seconds(30),
                              client, machine_.out)
                    .ok());
    EXPECT_EQ(machine_.out.Take(), c.printed) << c.name;
    EXPECT_EQ(transport_->requests.size(), c.sends) << c.name;
    std::vector<double> waits = {0.1, 0.2, 0.4};
    // There is one wait between two sends, so 2 sends keep {0.1} and 4 sends keep all three. No
    // wait may follow the last attempt.
    waits.resize(c.sends - 1);
    EXPECT_EQ(machine_.sleeps, waits) << c.name;
    const std::string log = machine_.err.Take();
    size_t dumped = 0;
    for (size_t at = log.find("[DEBUG] http request: "); at != std::string::npos;
         at = log.find("[DEBUG] http request: ", at + 1)) {
      ++dumped;
    }
    EXPECT_EQ(dumped, c.sends) << c.name;
  }
}

TEST_F(ReportTest, TheInvocationDeadlineBoundsTheCall) {
  using Clock = common::DeadlineClock;
  const Clock::time_point before = Clock::now();
  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"), Decision::kCompliant,
         before + std::chrono::seconds(5));
  ASSERT_TRUE(Sent().deadline.has_value());
  // 5 s is shorter than the 60 s limit, so the deadline is passed to the request unchanged.
  EXPECT_EQ(*Sent().deadline, before + std::chrono::seconds(5));

  // A deadline beyond the 60 s limit leaves the limit in charge.
  Report(Event("ap-guangzhou", "cos"), Reply(200, "{}"), Decision::kCompliant,
         before + std::chrono::hours(1));
  ASSERT_TRUE(Sent().deadline.has_value());
  // Only an upper bound can be checked, since the moment the limit was counted from is not known.
  // The clock is read after the call, so that moment plus 60 s cannot be later than this.
  EXPECT_LE(*Sent().deadline, Clock::now() + std::chrono::seconds(60));
}

}  // namespace
}  // namespace rule
