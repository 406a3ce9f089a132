// The real executable under exhaustion: out of descriptors, so that
// accepting fails, and a host that pipelines far more calls than it reads
// replies for. The rule must stay up, keep its threads bounded, and go on
// serving the other connections and the ones after.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/writer.h"
#include "runtime/rpc/connection.h"
#include "runtime/server.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

using runtime::PingRequest;
using runtime::Request;

constexpr char kEncrypted[] = "examplebucket-1250000000";

std::vector<std::string> Buckets() { return {"--bucket", std::string(kEncrypted) + "=encrypted"}; }

// Descriptors the rule may hold: a few dozen beyond what it needs to serve
// an invocation, so that a flood of connections exhausts them quickly.
constexpr int kOpenFileLimit = 64;

TEST(ExhaustionTest, AcceptFailingForWantOfDescriptorsIsSurvived) {
  auto stage = StartStage(Buckets(), {}, kOpenFileLimit);
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;

  // More connections than the rule has descriptors for: once they are gone,
  // accepting fails with "too many open files" and the rest wait.
  std::vector<int> flood;
  for (int i = 0; i < 2 * kOpenFileLimit; ++i) {
    int fd = rule.ConnectRaw(std::chrono::seconds(10));
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  ASSERT_TRUE(rule.WaitForErrors("too many open files")) << rule.Errors();
  std::string how;
  ASSERT_TRUE(rule.process().Alive(&how)) << how << "\n" << rule.Errors();

  // The connections accepted before are served meanwhile.
  runtime::RpcClient first(flood.front(), std::make_shared<runtime::TypeRegistry>());
  ExpectPingAnswered(&first);

  // Descriptors come back: the waiting connections are accepted (and end),
  // and a new one is served, a whole invocation included.
  for (size_t i = 1; i < flood.size(); ++i) ::close(flood[i]);
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  ExpectPingAnswered(host.get());
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "after-exhaustion"));
  EXPECT_TRUE(stage->emulator->WaitForRecord("after-exhaustion").has_value());

  // One line for the whole run of failures, and no fatal one.
  const std::string errors = rule.Errors();
  EXPECT_EQ(CountOf(errors, "rpc.Serve: accept:"), 1u) << errors;
  EXPECT_EQ(CountOf(errors, "; retrying"), 1u) << errors;
  EXPECT_EQ(CountOf(errors, "accept should not have returned"), 0u) << errors;
  EXPECT_TRUE(rule.process().Alive(&how)) << how;
}

// Sends `calls` over and over until sending fails (the peer has reset the
// connection), `stop` is set or `limit` has passed. A send that cannot go
// on waits for room, never beyond the limit.
void SendUntilStopped(int fd, std::string_view calls, const std::atomic<bool>& stop,
                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string_view rest = calls;
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    if (rest.empty()) rest = calls;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, 100) <= 0) continue;
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      rest.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;
    }
  }
}

// A connection to the rule on 127.0.0.1:`port` that takes almost nothing of
// what the rule sends: its window is clamped to about 1 KiB and its
// segments to 88 bytes before connecting. The rule's side sizes its send
// buffer from the segments its peer has taken, so its writes stall after
// some 50 KB of replies, a few hundred calls. A plain connection (even one
// whose receive buffer is shrunk once connected) takes loopback's 64 KiB
// segments, and the rule's side then holds from 0.3 MB to several: up to
// tens of thousands of calls, each handed from thread to thread, which on a
// busy machine takes longer than the time limits of the rule itself.
// -1 on failure (errno says why).
int ConnectTakingLittle(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int window_bytes = 1024;
  const int segment_bytes = 88;  // the least Linux allows
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window_bytes, sizeof window_bytes) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &window_bytes, sizeof window_bytes) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment_bytes, sizeof segment_bytes) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

TEST(ExhaustionTest, HostThatPipelinesCallsAndNeverReadsHoldsUpNobodyElse) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  auto bystander = rule.Connect();
  ASSERT_TRUE(bystander);
  ExpectPingAnswered(bystander.get());

  // Invokes (an empty payload: an error record each, at once) sent again and
  // again on a connection whose replies are never read, for as long as the
  // rule reads them: the replies soon fill what the connection takes, the
  // rule's writes stall and it stops reading.
  int flood = ConnectTakingLittle(rule.port());
  ASSERT_GE(flood, 0) << std::strerror(errno);
  // The first calls carry the type definitions, which a stream holds once;
  // the calls after them are sent again and again.
  runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());
  std::string first_calls, calls;
  for (std::string* out : {&first_calls, &calls}) {
    for (uint64_t seq = 1; seq <= 10000; ++seq) {
      host.Append(Request{"Function.Invoke", seq}, out);
      host.Append(runtime::InvokeRequest{}, out);
    }
  }
  ASSERT_TRUE(SendAll(flood, first_calls));
  std::atomic<bool> stop_sending{false};
  std::thread sender([&] {
    SendUntilStopped(flood, calls, stop_sending,
                     runtime::kResponseWriteTimeLimit + std::chrono::seconds(40));
  });

  // Meanwhile another connection is served, a whole invocation included,
  // and the rule's threads stay bounded.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ExpectPingAnswered(bystander.get());
  ExpectInvokeServed(bystander.get(), EventJson(kEncrypted, "beside-the-flood"));
  const int threads = rule.process().ThreadCount();
  RecordProperty("threads_during_flood", std::to_string(threads));
  EXPECT_LE(threads, runtime::kMaxCallsPerConnection + 32);

  // The rule gives up on the stalled connection once a reply has waited
  // for its time limit, and serving goes on. The sender goes on meanwhile:
  // the rule stops reading only once its replies have stalled.
  EXPECT_TRUE(
      WaitUntilPeerShutsDown(flood, runtime::kResponseWriteTimeLimit + std::chrono::seconds(30)))
      << "the rule went on reading, or kept the stalled connection open";
  stop_sending = true;
  sender.join();
  ::close(flood);
  ExpectPingAnswered(bystander.get());
  auto fresh = rule.Connect();
  ASSERT_TRUE(fresh);
  ExpectInvokeServed(fresh.get(), EventJson(kEncrypted, "after-the-flood"));
  std::string how;
  EXPECT_TRUE(rule.process().Alive(&how)) << how;
}

}  // namespace
}  // namespace e2e
