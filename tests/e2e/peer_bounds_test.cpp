// A peer on the function's port that misbehaves, against the real
// executable: it pipelines large calls, opens connections and sends
// nothing, queues invocations, sends absurd method names, or the log pipe
// closes. The rule must keep its memory bounded, make room for the host,
// serve the host's Pings and invocations meanwhile, keep its log one line
// per entry, and stay up.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/writer.h"
#include "runtime/rpc/connection.h"
#include "runtime/rpc/read_budget.h"
#include "runtime/server.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

using runtime::InvokeResponse;
using runtime::PingRequest;
using runtime::Request;
using runtime::Response;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kEncrypted[] = "examplebucket-1250000000";
constexpr char kSlow[] = "slowbucket-1250000000";
constexpr int kSlowSeconds = 3;

std::vector<std::string> Buckets() {
  return {"--bucket",       std::string(kEncrypted) + "=encrypted",
          "--bucket",       std::string(kSlow) + "=slow",
          "--slow-seconds", std::to_string(kSlowSeconds)};
}

// Pings on `client` and returns how long the answer took.
milliseconds TimedPing(runtime::RpcClient* client) {
  const auto start = Clock::now();
  ExpectPingAnswered(client);
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// `count` Invokes, each with a payload of `payload_bytes` that is no JSON,
// as one host-side byte stream.
std::string LargeInvokes(int count, size_t payload_bytes) {
  runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());
  std::string bytes;
  for (int seq = 1; seq <= count; ++seq) {
    host.Append(Request{"Function.Invoke", static_cast<uint64_t>(seq)}, &bytes);
    host.Append(Invocation(std::string(payload_bytes, 'x')), &bytes);
  }
  return bytes;
}

TEST(PeerBoundsTest, PipelinedLargeInvokesHoldABoundedAmountOfMemory) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "before-the-flood"));
  const long peak_before = rule.process().PeakRssKib();

  // The host's invocation runs slowly; the others queue behind it.
  ASSERT_TRUE(host->Send("Function.Invoke", 100, Invocation(EventJson(kSlow, "slow-1"))).ok());
  ASSERT_TRUE(rule.WaitForOutput("\"ResultToken\":\"slow-1\""));

  // Four peers each pipeline eight Invokes of 15 MiB: 480 MiB in all.
  constexpr int kPeers = 4;
  constexpr int kCallsEach = 8;
  const std::string flood = LargeInvokes(kCallsEach, size_t{15} << 20);
  std::vector<std::thread> peers;
  std::vector<int> answered(kPeers, 0);
  for (int p = 0; p < kPeers; ++p) {
    int fd = rule.ConnectRaw(seconds(60));
    ASSERT_GE(fd, 0);
    peers.emplace_back([&, fd, p] {
      runtime::RpcClient peer(fd, std::make_shared<runtime::TypeRegistry>());
      if (!SendAll(fd, flood)) return;
      for (int i = 0; i < kCallsEach; ++i) {
        Response header;
        InvokeResponse reply;
        if (!peer.ReceiveHeader(&header).ok() || !peer.ReceiveReply(&reply).ok()) return;
        if (reply.Error.has_value() && reply.Error->Type == "SyntaxError") ++answered[p];
      }
    });
  }

  // Meanwhile the host's other connection is answered at once, and the
  // slow invocation completes.
  auto pinger = rule.Connect();
  ASSERT_TRUE(pinger);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_LT(TimedPing(pinger.get()), milliseconds(1000));
  Response header;
  InvokeResponse reply;
  ASSERT_TRUE(host->ReceiveHeader(&header).ok());
  ASSERT_TRUE(host->ReceiveReply(&reply).ok());
  EXPECT_EQ(reply.Payload, "null");
  EXPECT_LT(TimedPing(pinger.get()), milliseconds(1000));

  // Every peer's call is answered in the end, and the host is served after.
  for (std::thread& peer : peers) peer.join();
  for (int p = 0; p < kPeers; ++p) EXPECT_EQ(answered[p], kCallsEach) << "peer " << p;
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-the-flood"));

  // Peak resident memory: the budget of read messages and the largest
  // message's decoding on top of what the process held before.
  const long peak = rule.process().PeakRssKib();
  RecordProperty("peak_rss_kib_before", std::to_string(peak_before));
  RecordProperty("peak_rss_kib_after", std::to_string(peak));
  std::printf("peak RSS %ld KiB before the flood, %ld KiB after it\n", peak_before, peak);
  const long budget_kib = (runtime::kSharedReadBytes + 2 * runtime::kMaxMessageBytes) >> 10;
  EXPECT_LT(peak, peak_before + budget_kib + 16 * 1024);
  std::string how;
  EXPECT_TRUE(rule.process().Alive(&how)) << how;
}

// The largest payload an Invoke's message (at most kMaxMessageBytes) has
// room for beside the request's other fields.
constexpr size_t kLargestPayload = runtime::kMaxMessageBytes - 4096;

// Whether the rule has read every byte sent so far on `fd`, looking once.
bool PeerHasReadAll(int fd) { return WaitUntilPeerHasRead(fd, milliseconds(0)); }

TEST(PeerBoundsTest, UnfinishedLargeMessagesHoldTheHostsInvokeUpBriefly) {
  // Peers that each begin an Invoke whose argument announces nearly 16 MiB,
  // send 4 MiB of it and stall, before the host invokes with a payload of
  // the given size (any size above a connection's own allowance waits for
  // the shared pool).
  struct Case {
    int stalled;
    size_t host_payload_bytes;
  };
  const Case cases[] = {{4, kLargestPayload}, {10, kLargestPayload}, {10, size_t{64} << 10}};
  const std::string stall = InvokeCutShort(kLargestPayload, size_t{4} << 20);
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.stalled) + "_stalled_" +
                             std::to_string(c.host_payload_bytes >> 10) + "_kib";
    SCOPED_TRACE(name);
    auto stage = StartStage(Buckets());
    ASSERT_TRUE(stage->rule);
    RuleProcess& rule = *stage->rule;

    std::vector<int> peers;
    std::vector<std::thread> senders;
    for (int i = 0; i < c.stalled; ++i) {
      int fd = rule.ConnectRaw();
      ASSERT_GE(fd, 0);
      peers.push_back(fd);
      senders.emplace_back([fd, &stall] { SendAll(fd, stall); });
    }
    // One of them is granted the pool and read; the others wait for it.
    bool one_read = false;
    for (int round = 0; round < 500 && !one_read; ++round) {
      for (int fd : peers) one_read = one_read || PeerHasReadAll(fd);
      if (!one_read) std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(one_read);
    std::this_thread::sleep_for(milliseconds(200));

    // The host's Invoke (not JSON: an error record once it is read whole),
    // encoded beforehand and timed from its first byte to its answer.
    runtime::WireWriter writer(std::make_shared<runtime::TypeRegistry>());
    std::string invoke;
    writer.Append(Request{"Function.Invoke", 1}, &invoke);
    writer.Append(Invocation(std::string(c.host_payload_bytes, 'x')), &invoke);
    const int host_fd = rule.ConnectRaw(seconds(150));
    ASSERT_GE(host_fd, 0);
    runtime::RpcClient host(host_fd, std::make_shared<runtime::TypeRegistry>());
    const timeval send_limit{150, 0};
    ::setsockopt(host_fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const auto start = Clock::now();
    ASSERT_TRUE(SendAll(host_fd, invoke));
    Response header;
    InvokeResponse reply;
    ASSERT_TRUE(host.ReceiveHeader(&header).ok());
    ASSERT_TRUE(host.ReceiveReply(&reply).ok());
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(reply.Error.has_value());
    EXPECT_EQ(reply.Error->Type, "SyntaxError");
    RecordProperty("host_invoke_ms_" + name, std::to_string(waited.count()));
    std::printf("host's Invoke of %zu KiB behind %d stalled connections: %lld ms\n",
                c.host_payload_bytes >> 10, c.stalled, static_cast<long long>(waited.count()));
    // A second or so, whatever the number of stalled connections; a margin
    // for a busy machine.
    EXPECT_LT(waited, seconds(5));

    for (int fd : peers) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& sender : senders) sender.join();
    for (int fd : peers) ::close(fd);
    auto fresh = rule.Connect();
    ASSERT_TRUE(fresh);
    ExpectInvokeServed(fresh.get(), EventJson(kEncrypted, "after-" + name));
    std::string how;
    EXPECT_TRUE(rule.process().Alive(&how)) << how;
  }
}

TEST(PeerBoundsTest, AtTheConnectionCapTheIdlestConnectionMakesRoom) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  // The host's connection, served once and then idle.
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  ExpectPingAnswered(host.get());

  // A peer fills every other place and sends nothing.
  std::vector<int> idle;
  const auto first_opened = Clock::now();
  for (int i = 0; i < runtime::kMaxConnections; ++i) {
    int fd = rule.ConnectRaw();
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // A new connection is answered without waiting for a place to free up:
  // the oldest of the silent ones made room, not the host's. Waiting would
  // have lasted until the first silent connection's own time limit for its
  // first request (kFirstRequestTimeLimit after it was opened) closed it; the
  // margin keeps slow builds (ThreadSanitizer) from failing a sound server.
  auto fresh = rule.Connect();
  ASSERT_TRUE(fresh);
  const milliseconds took = TimedPing(fresh.get());
  RecordProperty("ping_at_the_cap_ms", std::to_string(took.count()));
  EXPECT_LT(Clock::now() - first_opened, runtime::kFirstRequestTimeLimit - seconds(2))
      << "the Ping took " << took.count() << " ms";
  EXPECT_TRUE(WaitUntilPeerShutsDown(idle.front(), seconds(5)));
  ExpectPingAnswered(host.get());
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "at-the-cap"));
  for (int fd : idle) ::close(fd);
}

TEST(PeerBoundsTest, SilentAndStalledConnectionsEndServedIdleOnesStay) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  ExpectPingAnswered(host.get());

  const auto start = Clock::now();
  int silent = rule.ConnectRaw();  // never sends a byte
  ASSERT_GE(silent, 0);
  // Served once, then starts a message and stalls in its middle.
  int stalled = rule.ConnectRaw();
  ASSERT_GE(stalled, 0);
  runtime::WireWriter writer(std::make_shared<runtime::TypeRegistry>());
  std::string ping;
  writer.Append(Request{"Function.Ping", 1}, &ping);
  writer.Append(PingRequest{}, &ping);
  ASSERT_TRUE(SendAll(stalled, ping));
  std::string answer(64, '\0');
  ASSERT_GT(::read(stalled, answer.data(), answer.size()), 0);
  ASSERT_TRUE(SendAll(stalled, std::string("\x7f\x01\x02", 3)));  // 127 bytes announced, 2 sent

  EXPECT_TRUE(WaitUntilPeerShutsDown(silent, runtime::kFirstRequestTimeLimit + seconds(5)));
  EXPECT_TRUE(WaitUntilPeerShutsDown(stalled, runtime::kMessageTimeLimit + seconds(5)));
  EXPECT_GE(Clock::now() - start, runtime::kFirstRequestTimeLimit - seconds(1));
  // The host's connection, idle all the while, is still served.
  ExpectPingAnswered(host.get());
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-the-silence"));
  ::close(silent);
  ::close(stalled);
}

TEST(PeerBoundsTest, InvocationsEnterInArrivalOrderWhilePingsAreAnswered) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  auto first = rule.Connect();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Send("Function.Invoke", 1, Invocation(EventJson(kSlow, "order-0"))).ok());
  // Its event line is printed as it starts. (The emulator's log names the
  // slow bucket from its start, so it cannot tell.)
  ASSERT_TRUE(rule.WaitForOutput("\"ResultToken\":\"order-0\""));

  // Three more connections invoke one after the other while the first runs,
  // and twenty peers' connections queue one Invoke each besides.
  constexpr int kWaiting = 3;
  std::vector<std::unique_ptr<runtime::RpcClient>> waiting;
  for (int i = 1; i <= kWaiting; ++i) {
    waiting.push_back(rule.Connect());
    ASSERT_TRUE(waiting.back());
    const std::string token = "order-" + std::to_string(i);
    ASSERT_TRUE(
        waiting.back()->Send("Function.Invoke", 1, Invocation(EventJson(kEncrypted, token))).ok());
    ASSERT_TRUE(WaitUntilPeerHasRead(waiting.back()->fd()));
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::vector<std::unique_ptr<runtime::RpcClient>> peers;
  for (int i = 0; i < 20; ++i) {
    peers.push_back(rule.Connect());
    ASSERT_TRUE(peers.back());
    ASSERT_TRUE(peers.back()->Send("Function.Invoke", 1, Invocation("")).ok());
  }

  // A connection whose Invoke waits is still read: its Ping is answered at
  // once, before its Invoke.
  auto& last = waiting.back();
  const auto start = Clock::now();
  ASSERT_TRUE(last->Send("Function.Ping", 2, PingRequest{}).ok());
  Response header;
  ASSERT_TRUE(last->ReceiveHeader(&header).ok());
  EXPECT_EQ(header.Seq, 2u);
  runtime::PingResponse pong;
  ASSERT_TRUE(last->ReceiveReply(&pong).ok());
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(CountOf(rule.Output(), "order-1"), 0u) << "an invocation overtook the slow one";

  // Every invocation completes, in the order it arrived.
  InvokeResponse reply;
  ASSERT_TRUE(first->ReceiveHeader(&header).ok());
  ASSERT_TRUE(first->ReceiveReply(&reply).ok());
  for (auto& client : waiting) {
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    ASSERT_TRUE(client->ReceiveReply(&reply).ok());
    EXPECT_EQ(reply.Payload, "null");
  }
  for (auto& peer : peers) {
    ASSERT_TRUE(peer->ReceiveHeader(&header).ok());
    ASSERT_TRUE(peer->ReceiveReply(&reply).ok());
  }
  const std::string output = rule.Output();
  size_t previous = 0;
  for (int i = 0; i <= kWaiting; ++i) {
    const size_t at = output.find("\"ResultToken\":\"order-" + std::to_string(i) + "\"");
    ASSERT_NE(at, std::string::npos) << i << "\n" << output;
    EXPECT_GE(at, previous) << "order-" << i << " ran out of turn";
    previous = at;
  }
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PeerBoundsTest, LongMethodNamesWithLineBreaksNeitherFloodNorForgeTheLog) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  const std::string forged = "\n2030/01/01 00:00:00 forged line\n";

  // A name within the header limit is answered with the usual error text.
  {
    auto peer = rule.Connect();
    ASSERT_TRUE(peer);
    std::string name = "Nowhere." + std::string(32 << 10, 'n') + forged;
    runtime::PingResponse ignored;
    common::Status status = peer->Call(name, PingRequest{}, &ignored);
    EXPECT_EQ(status.message(), "rpc: can't find service " + name);
    ExpectPingAnswered(peer.get());
  }
  // Names of megabytes, with or without a service, end their connection.
  for (size_t size : {size_t{1} << 20, size_t{33} << 20}) {
    int fd = rule.ConnectRaw();
    ASSERT_GE(fd, 0);
    runtime::WireWriter writer(std::make_shared<runtime::TypeRegistry>());
    std::string bytes;
    writer.Append(Request{std::string(size / 2, 'a') + forged + std::string(size / 2, 'b'), 1},
                  &bytes);
    writer.Append(PingRequest{}, &bytes);
    std::thread sender([&] { SendAll(fd, bytes); });
    std::string answer;
    EXPECT_TRUE(ReadToEnd(fd, &answer));
    EXPECT_EQ(answer, "") << "a header over the limit is not answered";
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
  }
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-long-names"));

  // Standard error holds no line of the peer's: at most bounded lines.
  const std::string errors = rule.Errors();
  EXPECT_EQ(CountOf(errors, "forged"), 0u) << errors.substr(0, 2000);
  for (const std::string& line : Lines(errors)) EXPECT_LT(line.size(), 8192u);
  std::string how;
  EXPECT_TRUE(rule.process().Alive(&how)) << how;
}

TEST(PeerBoundsTest, ClosedStandardOutputDoesNotEndTheProcess) {
  TempDir dir;
  auto emulator = Emulator::Start(dir.path(), Buckets());
  ASSERT_TRUE(emulator);
  // Standard output is a pipe whose reading end closes before the first
  // line is written.
  const std::string pipe = dir.File("rule.out");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int reading_end = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reading_end, 0);
  auto rule = RuleProcess::Start(dir.path(), emulator->RuleEnvironment());
  ASSERT_TRUE(rule);
  ::close(reading_end);

  auto host = rule->Connect();
  ASSERT_TRUE(host);
  for (const char* token : {"unread-1", "unread-2"}) {
    ExpectInvokeServed(host.get(), EventJson(kEncrypted, token));
    EXPECT_TRUE(emulator->WaitForRecord(token).has_value());
  }
  std::string how;
  EXPECT_TRUE(rule->process().Alive(&how)) << how;
}

}  // namespace
}  // namespace e2e
