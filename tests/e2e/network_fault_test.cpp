// A broken network and bad replies between the rule and the cloud: a storage
// service that never answers, a Config endpoint that cannot be reached,
// replies cut off in the middle of their body, and a Config reply of 10 MiB
// (refused at the 1 MiB limit).
// Whatever happens, the decision errs on NON_COMPLIANT, the outcome of the
// report is printed, the invocation succeeds and the process serves on.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http/curl/network_settings.h"
#include "common/http/transport.h"
#include "objectstorage/address_rules.h"
#include "rule/compliance.h"
#include "rule/handler.h"
#include "rule/machine_env.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEncrypted[] = "examplebucket-1250000000";
// The printed API error, as a pattern.
constexpr char kApiError[] = R"(An API error has returned: \[TencentCloudSDKError\] Code=)";

testing::AssertionResult FullyMatches(const std::string& text, const std::string& pattern) {
  if (std::regex_match(text, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "\"" << text << "\"\n does not match\n\"" << pattern << "\"";
}

// In process, through the real HTTPS transport (proxy and trusted root read
// from variables, as the executable reads them) and the emulator: the
// check's deadline keeps the test short.
TEST(NetworkFaultTest, BucketThatNeverAnswersIsNonCompliantWhenTheTimeLimitPasses) {
  TempDir dir;
  auto emulator = Emulator::Start(dir.path(), {"--bucket", "stuckbucket-1250000000=hang",
                                               "--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(emulator);
  const std::map<std::string, std::string> variables = {
      {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(emulator->port())},
      {"SSL_CERT_FILE", emulator->root_pem()},
  };
  const rule::MachineEnv env{common::Variables()};
  const std::unique_ptr<common::http::Transport> transport =
      env.NewTransport(common::http::NetworkSettings::FromVariables([&](const std::string& name) {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
      }));
  rule::BucketCheck check;
  check.credentials = common::Credentials{kSecretId, kSecretKey, kToken};
  check.endpoint = objectstorage::StorageEndpoint("ap-guangzhou");

  const auto limit = std::chrono::milliseconds(1500);
  struct Case {
    const char* bucket;
    const char* expected;
  } cases[] = {
      {kEncrypted, rule::kCompliant},  // the path through the emulator works
      {"stuckbucket-1250000000", rule::kNonCompliant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    check.bucket_name = c.bucket;
    const auto started = Clock::now();
    check.deadline = started + limit;
    EXPECT_EQ(rule::getComplianceType(check, rule::Policy{}, *transport, env, common::Diagnostics{})
                  .compliance_type(),
              std::string(c.expected));
    const auto elapsed = Clock::now() - started;
    // Ended by the limit, not by the 60 s of production or by the emulator.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    if (c.expected == std::string(rule::kNonCompliant)) {
      EXPECT_GE(elapsed, limit - std::chrono::milliseconds(100));
    }
  }
  // The rule let go of the unanswered request when the limit passed.
  EXPECT_TRUE(
      emulator->WaitForLog("client gave up on the unanswered request to "
                           "stuckbucket-1250000000.cos.ap-guangzhou.myqcloud.com"))
      << emulator->Log();
  EXPECT_EQ(emulator->RecordCount(), 0u);
}

TEST(NetworkFaultTest, ConfigUnreachableOnTheNextInvocationIsPrintedAsNetworkError) {
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  const std::string through_emulator =
      R"({"HTTPS_PROXY":"http://127.0.0.1:)" + std::to_string(stage->emulator->port()) + "\"}";
  const int closed_port = ClosedPort();
  const std::string through_nothing =
      R"({"HTTPS_PROXY":"http://127.0.0.1:)" + std::to_string(closed_port) + "\"}";

  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "reachable-1"));
  // The host hands over a proxy that nobody listens on with the next
  // invocation: neither service can be reached.
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "unreachable-2"), through_nothing);
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "reachable-3"), through_emulator);

  const std::string output = stage->rule->Output();
  std::optional<std::string> first = stage->emulator->WaitForRecord("reachable-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(OutcomeOf(output, "reachable-1"), AcceptedLine(*first));
  EXPECT_TRUE(FullyMatches(
      OutcomeOf(output, "unreachable-2"),
      std::string(kApiError) +
          R"(ClientError\.NetworkError, Message=Fail to get response because Post )"
          R"("https://config\.internal\.tencentcloudapi\.com/": )"
          R"(Failed to connect to 127\.0\.0\.1 )"
          "port " +
          std::to_string(closed_port) + R"( after [0-9]+ ms: Couldn't connect to server)"));
  std::optional<std::string> third = stage->emulator->WaitForRecord("reachable-3");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(OutcomeOf(output, "reachable-3"), AcceptedLine(*third));
  EXPECT_FALSE(
      stage->emulator->WaitForRecord("unreachable-2", std::chrono::milliseconds(0)).has_value());
}

TEST(NetworkFaultTest, ConfigTunnelRefusedIsPrintedAsNetworkErrorAfterTheBucketCheck) {
  auto stage = StartStage(
      {"--bucket", std::string(kEncrypted) + "=encrypted", "--config-reply", "unreachable"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "refused-1"));
  EXPECT_TRUE(
      FullyMatches(OutcomeOf(stage->rule->Output(), "refused-1"),
                   std::string(kApiError) +
                       R"(ClientError\.NetworkError, Message=Fail to get response because Post )"
                       R"("https://config\.internal\.tencentcloudapi\.com/": )"
                       R"(CONNECT tunnel failed, response 502)"));
  // The storage query went out and was answered; only Config was out of reach.
  EXPECT_NE(stage->emulator->Log().find("/?encryption -> 200 encrypted"), std::string::npos);
  EXPECT_NE(stage->emulator->Log().find("the config host is made unreachable"), std::string::npos);
  EXPECT_EQ(stage->emulator->RecordCount(), 0u);
}

TEST(NetworkFaultTest, StorageReplyCutOffInItsBodyIsNonCompliant) {
  auto stage = StartStage({"--bucket", "cutbucket-1250000000=truncated", "--bucket",
                           std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  struct Case {
    const char* bucket;
    const char* token;
    const char* expected;
  } cases[] = {
      {"cutbucket-1250000000", "cut-1", "NON_COMPLIANT"},
      {kEncrypted, "whole-2", "COMPLIANT"},  // the cut connection leaves nothing behind
      {"cutbucket-1250000000", "cut-3", "NON_COMPLIANT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    ExpectInvokeServed(host.get(), EventJson(c.bucket, c.token));
    std::optional<std::string> record = stage->emulator->WaitForRecord(c.token);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(JsonTextField(*record, "ComplianceType"), c.expected);
    EXPECT_EQ(OutcomeOf(stage->rule->Output(), c.token), AcceptedLine(*record));
  }
}

TEST(NetworkFaultTest, ConfigReplyCutOffInItsBodyIsPrintedAsTheClientsError) {
  auto stage = StartStage(
      {"--bucket", std::string(kEncrypted) + "=encrypted", "--config-reply", "truncated"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  for (const char* token : {"cut-config-1", "cut-config-2"}) {
    SCOPED_TRACE(token);
    ExpectInvokeServed(host.get(), EventJson(kEncrypted, token));
    // Config took the evaluation; only its answer was lost on the way.
    std::optional<std::string> record = stage->emulator->WaitForRecord(token);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
    EXPECT_TRUE(
        FullyMatches(OutcomeOf(stage->rule->Output(), token),
                     std::string(kApiError) +
                         R"(ClientError\.ParseJsonError, Message=Fail to read http body, because: )"
                         R"(transfer closed with [0-9]+ bytes remaining to read)"));
  }
}

TEST(NetworkFaultTest, ConfigReplyOfTenMebibytesIsRefusedWithBoundedMemory) {
  // Invocations run on whichever thread of the function is free, and glibc
  // may give such a thread a fresh malloc arena that then keeps the freed reply buffers for
  // later; with one arena the readings show the rule's own use, not how many
  // arenas happened to be made.
  auto stage =
      StartStage({"--bucket", std::string(kEncrypted) + "=encrypted", "--config-reply", "huge"},
                 {"MALLOC_ARENA_MAX=1"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  runtime::PingResponse pong;
  ASSERT_TRUE(host->Call("Function.Ping", runtime::PingRequest{}, &pong).ok());
  ChildProcess& rule = stage->rule->process();
  const long before = rule.RssKib();
  constexpr int kReplies = 8;
  constexpr int kSettled = 2;  // the allocator keeps what the first replies needed
  long settled = 0;
  long highest = 0;
  for (int i = 1; i <= kReplies; ++i) {
    const std::string token = "huge-" + std::to_string(i);
    SCOPED_TRACE(token);
    ExpectInvokeServed(host.get(), EventJson(kEncrypted, token));
    std::optional<std::string> record = stage->emulator->WaitForRecord(token);
    ASSERT_TRUE(record.has_value());
    // Reading stopped at the 1 MiB limit of a reply.
    EXPECT_EQ(OutcomeOf(stage->rule->Output(), token),
              std::string("An API error has returned: [TencentCloudSDKError] "
                          "Code=ClientError.ParseJsonError, Message=Fail to read http body, "
                          "because: reply body larger than 1048576 bytes"));
    const long rss = rule.RssKib();
    highest = std::max(highest, rss);
    if (i == kSettled) settled = rss;
  }
  const long last = rule.RssKib();
  const long peak = rule.PeakRssKib();
  RecordProperty("rss_kib_before", std::to_string(before));
  RecordProperty("rss_kib_settled", std::to_string(settled));
  RecordProperty("rss_kib_highest_between", std::to_string(highest));
  RecordProperty("rss_kib_peak", std::to_string(peak));
  // Never more than the limit of a reply, while it is read...
  EXPECT_LT(peak - before, 64 * 1024) << before << " -> peak " << peak << " KiB";
  // ...and nothing kept from one reply to the next.
  EXPECT_LE(highest - settled, 1024) << settled << " -> " << highest << " KiB";
  EXPECT_LE(last - settled, 1024) << settled << " -> " << last << " KiB";
  std::string how;
  EXPECT_TRUE(rule.Alive(&how)) << how;
}

}  // namespace
}  // namespace e2e
