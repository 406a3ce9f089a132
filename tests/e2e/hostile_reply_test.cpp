// Replies that try to fool or flood the rule, through the real executable
// and the emulator's hostile modes: redirects off the storage domain or to
// plain http, bodies that show no encryption, compression bombs, oversized
// bodies, error texts with line breaks, and an invocation deadline that
// runs out. The rule must say NON_COMPLIANT when it cannot see encryption,
// never take its credentials elsewhere, print one line per outcome, stay
// small and keep serving.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runtime/codec/stream.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

constexpr char kEncrypted[] = "examplebucket-1250000000";
constexpr char kApiError[] = "An API error has returned: [TencentCloudSDKError] Code=";

// A fresh subdirectory of `dir` for one process's files.
std::string SubDir(const TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  ::mkdir(path.c_str(), 0700);
  return path;
}

std::string Bucket(const std::string& state) {
  std::string name = state;
  for (char& c : name) {
    if (c == '-') c = 'x';
  }
  return name + "bucket-1250000000";
}

// The emulator with `arguments`, and the rule pointed at it for https and,
// so that any plain-http request would show in the emulator's log, for
// http as well; RULE_DEBUG shows each NON_COMPLIANT reason.
struct HostileStage {
  TempDir dir;
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<RuleProcess> rule;
};

std::unique_ptr<HostileStage> StartHostileStage(const std::vector<std::string>& arguments) {
  auto stage = std::make_unique<HostileStage>();
  stage->emulator = Emulator::Start(SubDir(stage->dir, "emulator"), arguments);
  if (!stage->emulator) return stage;
  std::vector<std::string> environment = stage->emulator->RuleEnvironment();
  environment.push_back("HTTP_PROXY=http://127.0.0.1:" + std::to_string(stage->emulator->port()));
  environment.push_back("RULE_DEBUG=1");
  stage->rule = RuleProcess::Start(SubDir(stage->dir, "rule"), environment);
  return stage;
}

// Every line feed of the output ends an event log line: one per invocation,
// and no outcome started a line of its own.
void ExpectOnlyEventLinesStart(const std::string& output, size_t invocations) {
  EXPECT_EQ(CountOf(output, "\n"), invocations) << output;
  EXPECT_EQ(output.rfind("SCF:ReceiveMessage:Event: {\"InvokingEvent\"", 0), 0u) << output;
  EXPECT_EQ(output.find("\nSCF:ReceiveMessage:Event: {\"forged"), std::string::npos) << output;
  EXPECT_EQ(CountOf(output, "SCF:ReceiveMessage:Event: {\"InvokingEvent\""), invocations);
}

TEST(HostileReplyTest, StorageRepliesThatShowNoEncryptionAreNonCompliant) {
  struct Case {
    const char* state;
    const char* reason;  // in the RULE_DEBUG line
  };
  const Case cases[] = {
      {"redirect-foreign",
       "redirect to \"https://collector.example.net/?encryption\" refused: it leaves the storage "
       "domain myqcloud.com"},
      {"redirect-http", "refused: it leaves https"},
      {"empty200", "the reply holds no ServerSideEncryptionConfiguration"},
      {"no-rule", "the encryption configuration holds no rule"},
      {"gzip-bomb", "gzip: decoded body larger than 4194304 bytes"},
      {"huge", "reply body larger than 1048576 bytes"},
  };
  std::vector<std::string> arguments = {"--bucket", std::string(kEncrypted) + "=encrypted"};
  for (const Case& c : cases) {
    arguments.push_back("--bucket");
    arguments.push_back(Bucket(c.state) + "=" + c.state);
  }
  auto stage = StartHostileStage(arguments);
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  size_t invocations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string token = std::string("hostile-") + c.state;
    ExpectInvokeServed(host.get(), EventJson(Bucket(c.state), token));
    ++invocations;
    std::optional<std::string> record = stage->emulator->WaitForRecord(token);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "NON_COMPLIANT");
    EXPECT_NE(stage->rule->Errors().find(c.reason), std::string::npos) << stage->rule->Errors();
  }
  // Nothing went to the foreign host or over plain http: the proxy would
  // have logged the CONNECT or the request it refused.
  EXPECT_EQ(stage->emulator->Log().find("refused"), std::string::npos) << stage->emulator->Log();
  EXPECT_EQ(stage->emulator->Log().find("collector.example.net:443"), std::string::npos);

  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-hostile"));
  ++invocations;
  std::optional<std::string> record = stage->emulator->WaitForRecord("after-hostile");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
  ExpectOnlyEventLinesStart(stage->rule->Output(), invocations);
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

TEST(HostileReplyTest, HostileConfigRepliesPrintOneBoundedLine) {
  struct Case {
    const char* mode;
    std::string outcome;  // the printed outcome, up to its request id or end
    bool recorded;        // Config took the evaluation before the reply went wrong
  };
  const std::string forged = "SCF:ReceiveMessage:Event: {\"forged\":true}";
  const Case cases[] = {
      {"gzip-bomb",
       std::string(kApiError) + "ClientError.ParseJsonError, Message=Fail to read http body, "
                                "because: gzip: decoded body larger than 4194304 bytes",
       true},
      {"deflate-bomb",
       std::string(kApiError) + "ClientError.ParseJsonError, Message=Fail to read http body, "
                                "because: flate: decoded body larger than 4194304 bytes",
       true},
      {"huge",
       std::string(kApiError) + "ClientError.ParseJsonError, Message=Fail to read http body, "
                                "because: reply body larger than 1048576 bytes",
       true},
      {"html-error",
       std::string(kApiError) +
           "ClientError.ParseJsonError, Message=Fail to parse json content: <html>\\r\\n<head>"
           "<title>502 Bad Gateway</title></head>\\r\\n<body>\\r\\n<h1>Bad Gateway</h1>\\n" +
           forged + "\\n</body>\\r\\n</html>\\r\\n, because: ",
       true},
      {"error-newline",
       std::string(kApiError) + "InternalError, Message=first\\r\\n" + forged + "\\n, RequestId=",
       true},
      {"redirect-foreign",
       std::string(kApiError) +
           "ClientError.NetworkError, Message=Fail to get response because Post "
           "\"https://config.internal.tencentcloudapi.com/\": redirect to "
           "\"https://collector.example.net/\" refused: it leads to another server",
       true},
      {"redirect-http",
       std::string(kApiError) +
           "ClientError.NetworkError, Message=Fail to get response because Post "
           "\"https://config.internal.tencentcloudapi.com/\": redirect to "
           "\"http://config.internal.tencentcloudapi.com/\" refused: it leaves https",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto stage = StartHostileStage(
        {"--bucket", std::string(kEncrypted) + "=encrypted", "--config-reply", c.mode});
    ASSERT_TRUE(stage->rule);
    auto host = stage->rule->Connect();
    ASSERT_TRUE(host);
    for (const char* token : {"config-hostile-1", "config-hostile-2"}) {
      ExpectInvokeServed(host.get(), EventJson(kEncrypted, token));
      EXPECT_EQ(stage->emulator->WaitForRecord(token).has_value(), c.recorded);
      const std::string outcome = OutcomeOf(stage->rule->Output(), token);
      EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
      EXPECT_LE(outcome.size(), 4096u + 200u);
    }
    ExpectOnlyEventLinesStart(stage->rule->Output(), 2);
    EXPECT_EQ(stage->emulator->Log().find("refused"), std::string::npos) << stage->emulator->Log();
  }
}

// A storage bomb and a Config bomb in one invocation, then a normal one
// through another emulator that the host hands over: the process stays
// small and answers.
TEST(HostileReplyTest, BombsLeaveTheProcessSmallAndServing) {
  TempDir dir;
  auto bombs = Emulator::Start(
      SubDir(dir, "bombs"),
      {"--bucket", Bucket("gzip-bomb") + "=gzip-bomb", "--config-reply", "deflate-bomb"});
  ASSERT_TRUE(bombs);
  auto calm =
      Emulator::Start(SubDir(dir, "calm"), {"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(calm);
  auto rule = RuleProcess::Start(SubDir(dir, "rule"), bombs->RuleEnvironment());
  ASSERT_TRUE(rule);
  auto host = rule->Connect();
  ASSERT_TRUE(host);
  ExpectPingAnswered(host.get());
  const long before = rule->process().PeakRssKib();

  ExpectInvokeServed(host.get(), EventJson(Bucket("gzip-bomb"), "bombs-1"));
  std::optional<std::string> record = bombs->WaitForRecord("bombs-1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "NON_COMPLIANT");
  EXPECT_NE(OutcomeOf(rule->Output(), "bombs-1").find("flate: decoded body larger than"),
            std::string::npos);
  const long after_bombs = rule->process().PeakRssKib();

  const std::string to_calm = R"({"HTTPS_PROXY":"http://127.0.0.1:)" +
                              std::to_string(calm->port()) + R"(","SSL_CERT_FILE":")" +
                              calm->root_pem() + "\"}";
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "calm-2"), to_calm);
  record = calm->WaitForRecord("calm-2");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
  EXPECT_EQ(OutcomeOf(rule->Output(), "calm-2"), AcceptedLine(*record));

  const long peak = rule->process().PeakRssKib();
  RecordProperty("peak_rss_kib_before", std::to_string(before));
  RecordProperty("peak_rss_kib_after_bombs", std::to_string(after_bombs));
  RecordProperty("peak_rss_kib_end", std::to_string(peak));
  std::printf("peak RSS: %ld KiB before, %ld KiB after both bombs, %ld KiB at the end\n", before,
              after_bombs, peak);
  EXPECT_LT(peak, 64 * 1024) << "peak RSS " << peak << " KiB";
}

// Almost 4 MiB of elements opened and never closed, sent gzipped: the reply
// does not decode past the reader's depth cap, the bucket is NON_COMPLIANT,
// and the process stays small (an element per three bytes held open would
// take hundreds of mebibytes) and serving.
TEST(HostileReplyTest, ReplyNestedBeyondTheDepthCapIsNonCompliantWithBoundedMemory) {
  auto stage = StartHostileStage({"--bucket", std::string(kEncrypted) + "=encrypted", "--bucket",
                                  Bucket("deep-xml") + "=deep-xml"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  ExpectInvokeServed(host.get(), EventJson(Bucket("deep-xml"), "deep-1"));
  std::optional<std::string> record = stage->emulator->WaitForRecord("deep-1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "NON_COMPLIANT");
  EXPECT_NE(stage->rule->Errors().find("XML nested deeper than 32 elements"), std::string::npos)
      << stage->rule->Errors();
  const long peak = stage->rule->process().PeakRssKib();
  const long resident = stage->rule->process().RssKib();
  RecordProperty("peak_rss_kib_after_deep_reply", std::to_string(peak));
  std::printf("after a reply of 4 MiB of unclosed elements: peak RSS %ld KiB, RSS %ld KiB\n", peak,
              resident);
  EXPECT_LT(peak, 64 * 1024);

  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-deep"));
  record = stage->emulator->WaitForRecord("after-deep");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
}

// The host's deadline bounds the storage query and the report: a bucket
// that never answers ends the invocation when the deadline passes, not 60 s
// later (the host connection gives up after 20 s, failing the test).
TEST(HostileReplyTest, TheInvocationDeadlineBoundsQueryAndReport) {
  auto stage = StartHostileStage({"--bucket", Bucket("hang") + "=hang"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect(std::chrono::seconds(20));
  ASSERT_TRUE(host);
  runtime::InvokeRequest request = Invocation(EventJson(Bucket("hang"), "deadline-1"));
  request.Deadline.Seconds = static_cast<int64_t>(std::time(nullptr)) + 3;
  request.Deadline.Nanos = 0;
  runtime::InvokeResponse reply;
  common::Status status = host->Call("Function.Invoke", request, &reply);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(reply.Payload, "null");
  EXPECT_NE(stage->rule->Errors().find("getComplianceType: NON_COMPLIANT: "), std::string::npos);
  // The query gave up half-way to the deadline, which left the report time
  // to record the bucket as not compliant.
  std::optional<std::string> record = stage->emulator->WaitForRecord("deadline-1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "NON_COMPLIANT");
  EXPECT_EQ(OutcomeOf(stage->rule->Output(), "deadline-1"), AcceptedLine(*record));
  EXPECT_TRUE(stage->emulator->WaitForLog("client gave up on the unanswered request"));
}

// Three bytes of payload per tag must not become a record per tag without
// end: a payload of empty tags as large as a message may carry (just under
// 16 MiB) ends in an error record, not in gigabytes of tags, and the next
// invocation is served.
TEST(HostileReplyTest, PayloadOfEmptyTagsEndsInABudgetErrorRecord) {
  auto stage = StartHostileStage({"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect(std::chrono::seconds(60));
  ASSERT_TRUE(host);
  std::string payload = R"({"InvokingEvent":{"ConfigurationItem":{"Tags":[{})";
  // Room is left for the invocation's other fields.
  const size_t size = runtime::kMaxMessageBytes - (64 << 10);
  payload.reserve(size);
  while (payload.size() < size) payload += ",{}";
  payload += "]}}}";
  runtime::InvokeResponse reply;
  common::Status status = host->Call("Function.Invoke", Invocation(payload), &reply);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Type, "DecodeBudgetError");
  EXPECT_EQ(reply.Error->Message,
            "JSON value needs more than 16777216 bytes of elements to decode");
  const long peak = stage->rule->process().PeakRssKib();
  RecordProperty("peak_rss_kib_after_tags", std::to_string(peak));
  std::printf("peak RSS after a 16 MiB payload of empty tags: %ld KiB\n", peak);
  // The payload itself is held a few times while it is read and decoded;
  // a record per tag would need gigabytes.
  EXPECT_LT(peak, 512 * 1024);

  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-tags"));
  std::optional<std::string> record = stage->emulator->WaitForRecord("after-tags");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
}

}  // namespace
}  // namespace e2e
