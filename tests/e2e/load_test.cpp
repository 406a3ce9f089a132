// Load and soak on loopback, against the real executable and the emulator:
// pipelined and concurrent Pings while an invocation is held (Ping is never
// queued behind Invoke), and a long run of invocations in one process with
// flat resident memory and a flat count of open descriptors.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using runtime::InvokeResponse;
using runtime::PingRequest;
using runtime::PingResponse;
using runtime::Response;

constexpr char kEncrypted[] = "examplebucket-1250000000";
constexpr char kStuck[] = "stuckbucket-1250000000";

// The flags pair each bucket name with the behaviour the emulator gives it, so one process can
// offer a bucket that gets an answer and one that does not.
std::vector<std::string> Buckets() {
  return {"--bucket", std::string(kEncrypted) + "=encrypted", "--bucket",
          std::string(kStuck) + "=hang"};
}

// Starts an invocation on `client` that the stuck bucket holds for the
// check's whole time limit, and waits until the rule is inside it.
void HoldAnInvocation(Stage* stage, runtime::RpcClient* client, uint64_t seq) {
  // Only sent, never received here: the reply stays outstanding on this connection, so a caller
  // that later finds input there knows the invocation has ended.
  ASSERT_TRUE(client->Send("Function.Invoke", seq, Invocation(EventJson(kStuck, "held"))).ok());
  // Without this wait the Pings could be answered before the invocation had started, and the test
  // would pass without showing anything about a held one.
  ASSERT_TRUE(stage->emulator->WaitForLog("bucket " + std::string(kStuck) + " hangs"));
}

// Whether anything has arrived on `fd` (without waiting).
bool HasInput(int fd) {
  // The zero timeout makes poll return at once. A hang-up or socket error also counts as input,
  // since poll reports those unasked; a failed poll gives -1 and so false.
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

TEST(LoadTest, ThousandPipelinedPingsOnOneConnectionPassAHeldInvoke) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  HoldAnInvocation(stage.get(), host.get(), 1);

  // Seq 1 belongs to the held Invoke, so the Pings take 2 to 1001. All are sent before the first
  // reply is read, which is what makes them pipelined.
  constexpr uint64_t kPings = 1000;
  for (uint64_t seq = 2; seq < 2 + kPings; ++seq) {
    ASSERT_TRUE(host->Send("Function.Ping", seq, PingRequest{}).ok());
  }
  std::set<uint64_t> answered;
  for (uint64_t i = 0; i < kPings; ++i) {
    Response header;
    // Each reply is a header followed by its body, so the two reads must stay paired and in this
    // order to keep the stream in step.
    common::Status status = host->ReceiveHeader(&header);
    ASSERT_TRUE(status.ok()) << "after " << i << " replies: " << status.message();
    // Only Pings can come back: the held invocation is still running.
    ASSERT_EQ(header.ServiceMethod, "Function.Ping");
    EXPECT_EQ(header.Error, "");
    PingResponse pong;
    ASSERT_TRUE(host->ReceiveReply(&pong).ok());
    EXPECT_TRUE(answered.insert(header.Seq).second) << "Seq " << header.Seq << " twice";
  }
  // Replies may come in any order. A thousand distinct numbers with lowest 2 and highest 1001
  // leave no room for a gap, so these three checks together prove that each Ping was answered
  // exactly once.
  EXPECT_EQ(answered.size(), kPings);
  EXPECT_EQ(*answered.begin(), 2u);
  EXPECT_EQ(*answered.rbegin(), 1 + kPings);
  EXPECT_FALSE(HasInput(host->fd()));  // the invocation is still held
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

TEST(LoadTest, FiftyConnectionsAtOnceAreAnsweredWhileAnInvokeIsHeld) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  auto holder = stage->rule->Connect();
  ASSERT_TRUE(holder);
  HoldAnInvocation(stage.get(), holder.get(), 1);

  constexpr int kConnections = 50;
  constexpr uint64_t kPingsEach = 20;
  // Opened before any thread starts, because the threads wait for one another and a missing
  // connection would leave the others spinning forever.
  std::vector<std::unique_ptr<runtime::RpcClient>> hosts;
  for (int i = 0; i < kConnections; ++i) {
    hosts.push_back(stage->rule->Connect());
    ASSERT_TRUE(hosts.back());
  }
  std::atomic<int> ready{0};
  std::atomic<int> whole{0};
  // Sized up front so that each thread writes only its own element and needs no lock; the main
  // thread reads them after the joins.
  std::vector<std::string> failures(kConnections);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      runtime::RpcClient* host = hosts[i].get();
      // Every connection starts sending at the same moment.
      ++ready;
      while (ready.load() < kConnections) std::this_thread::yield();
      for (uint64_t seq = 1; seq <= kPingsEach; ++seq) {
        // The connection's index is carried in the last three digits: the third Ping of connection
        // 7 has Seq 3007, and 3007 % 1000 gives 7 again. This holds while there are fewer than
        // 1000 connections.
        if (!host->Send("Function.Ping", seq * 1000 + i, PingRequest{}).ok()) {
          failures[i] = "send failed";
          return;
        }
      }
      std::set<uint64_t> answered;
      for (uint64_t n = 0; n < kPingsEach; ++n) {
        Response header;
        PingResponse pong;
        if (!host->ReceiveHeader(&header).ok() || !host->ReceiveReply(&pong).ok()) {
          failures[i] = "reply " + std::to_string(n) + " did not come whole";
          return;
        }
        // A remainder other than this connection's index means a reply reached the wrong
        // connection; a failed insert means one came twice.
        if (header.ServiceMethod != "Function.Ping" || !header.Error.empty() ||
            header.Seq % 1000 != static_cast<uint64_t>(i) || !answered.insert(header.Seq).second) {
          failures[i] = "unexpected reply header Seq " + std::to_string(header.Seq);
          return;
        }
      }
      ++whole;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(failures[i], "") << "connection " << i;
  EXPECT_EQ(whole.load(), kConnections);
  EXPECT_FALSE(HasInput(holder->fd()));  // the invocation is still held
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

// The number of invocations of the soak: RULE_SOAK_INVOCATIONS, or a count
// that keeps the test short enough for every run of the suite.
int SoakInvocations() {
  const char* given = std::getenv("RULE_SOAK_INVOCATIONS");
  // An unset variable, text that is no number, zero and negative values all end up as the default
  // of 10000.
  int count = given != nullptr ? std::atoi(given) : 0;
  return count > 0 ? count : 10000;
}

TEST(LoadTest, ManyInvocationsInOneProcessKeepMemoryAndDescriptorsFlat) {
  const int total = SoakInvocations();
  constexpr int kWarmUp = 100;
  // The baseline is read at invocation 100 and the average divides by the invocations after it, so
  // a total of 100 or less would leave nothing to compare or divide by.
  ASSERT_GT(total, kWarmUp);
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  ChildProcess& rule = stage->rule->process();
  const std::string payload = EventJson(kEncrypted, "soak");

  long warm_rss = 0;
  int warm_fds = 0;
  long highest_rss = 0;
  int highest_fds = 0;
  const auto started = Clock::now();
  auto warm_time = started;
  for (int i = 1; i <= total; ++i) {
    InvokeResponse reply;
    common::Status status = host->Call("Function.Invoke", Invocation(payload), &reply);
    ASSERT_TRUE(status.ok()) << "invocation " << i << ": " << status.message();
    ASSERT_EQ(reply.Payload, "null") << "invocation " << i;
    ASSERT_FALSE(reply.Error.has_value()) << "invocation " << i << ": " << reply.Error->Message;
    // First-use allocations and connections are made by now, so growth is measured from here and
    // not from process start.
    if (i == kWarmUp) {
      warm_rss = highest_rss = rule.RssKib();
      warm_fds = highest_fds = rule.OpenFds();
      warm_time = Clock::now();
    } else if (i > kWarmUp && i % 100 == 0) {
      // Sampled at 200, 300 and so on; a peak between two samples goes unseen.
      highest_rss = std::max(highest_rss, rule.RssKib());
      highest_fds = std::max(highest_fds, rule.OpenFds());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double per_invocation_ms =
      1000 * std::chrono::duration<double>(Clock::now() - warm_time).count() / (total - kWarmUp);
  // Covers the tail after the last sample: with a total of 250, that is invocations 201 to 250.
  const long last_rss = rule.RssKib();
  const int last_fds = rule.OpenFds();
  std::cout << "soak: " << total << " invocations in " << seconds << " s (" << per_invocation_ms
            << " ms each after warm-up); VmRSS after " << kWarmUp << ": " << warm_rss
            << " KiB, highest " << highest_rss << " KiB, last " << last_rss
            << " KiB; open descriptors after " << kWarmUp << ": " << warm_fds << ", highest "
            << highest_fds << ", last " << last_fds << "\n";
  RecordProperty("invocations", std::to_string(total));
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("rss_kib_warm", std::to_string(warm_rss));
  RecordProperty("rss_kib_highest", std::to_string(highest_rss));
  RecordProperty("rss_kib_last", std::to_string(last_rss));
  RecordProperty("fds_warm", std::to_string(warm_fds));
  RecordProperty("fds_highest", std::to_string(highest_fds));

  // The 1024 KiB allowance is for the whole run, not per invocation: over the 9900 that follow
  // warm-up by default, a steady leak of about 106 bytes each would use it up.
  EXPECT_LE(highest_rss - warm_rss, 1024) << "resident memory grew";
  EXPECT_LE(last_rss - warm_rss, 1024) << "resident memory grew";
  // Descriptors get no allowance, as even one left open is a leak.
  EXPECT_EQ(highest_fds, warm_fds) << "open descriptors grew";
  EXPECT_EQ(last_fds, warm_fds) << "open descriptors grew";
  // Every invocation was reported, and its outcome printed.
  EXPECT_EQ(stage->emulator->RecordCount(), static_cast<size_t>(total));
  EXPECT_EQ(CountOf(stage->rule->Output(), "{\"Response\":{\"RequestId\":"),
            static_cast<size_t>(total));
}

}  // namespace
}  // namespace e2e
