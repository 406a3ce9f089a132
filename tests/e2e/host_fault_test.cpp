// A hostile or careless function host, against the real executable: hosts
// that hang up in the middle of an invocation, and connections that carry
// garbage, cut-off messages and absurd counts and lengths. The rule must
// finish what it started, answer or close the bad connection, never crash,
// and go on serving every other connection.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/stream.h"
#include "runtime/codec/writer.h"
#include "runtime/rpc/read_budget.h"
#include "tests/e2e/fault_harness.h"
#include "tests/runtime/codec/wire_bytes.h"

namespace e2e {
namespace {

using runtime::InvokeResponse;
using runtime::PingRequest;
using runtime::PingResponse;
using runtime::Request;
using runtime::Response;
using runtime_test::Bytes;
using runtime_test::SliceDefinition;
using runtime_test::StructDefinition;
using runtime_test::ValueMessage;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kEncrypted[] = "examplebucket-1250000000";
constexpr char kSlow[] = "slowbucket-1250000000";

std::vector<std::string> Buckets() {
  return {"--bucket",       std::string(kEncrypted) + "=encrypted",
          "--bucket",       std::string(kSlow) + "=slow",
          "--slow-seconds", "1"};
}

TEST(HostFaultTest, HostHangingUpDuringAnInvokeLetsItFinishAndServingGoesOn) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  struct Case {
    const char* name;
    const char* bucket;
    const char* hang_up_after;  // emulator log text; null: right after sending
  } cases[] = {
      {"right after sending the request", kEncrypted, nullptr},
      {"while the bucket query waits for its reply", kSlow, "-> 200 slow"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = "abandoned-" + std::to_string(++number);
    {
      auto host = stage->rule->Connect();
      ASSERT_TRUE(host);
      ASSERT_TRUE(host->Send("Function.Invoke", 1, Invocation(EventJson(c.bucket, token))).ok());
      if (c.hang_up_after != nullptr) {
        ASSERT_TRUE(stage->emulator->WaitForLog(c.hang_up_after));
      }
    }  // the host hangs up without waiting for the reply

    // The evaluation still reaches Config, and the rule prints its outcome.
    std::optional<std::string> record = stage->emulator->WaitForRecord(token);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
    EXPECT_TRUE(stage->rule->WaitForOutput(AcceptedLine(*record))) << stage->rule->Output();

    // A new connection is served: Ping, then a whole invocation.
    auto next = stage->rule->Connect();
    ASSERT_TRUE(next);
    ExpectPingAnswered(next.get());
    ExpectInvokeServed(next.get(), EventJson(kEncrypted, token + "-next"));
    EXPECT_TRUE(stage->emulator->WaitForRecord(token + "-next").has_value());
  }
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

// Bytes that a host on a fresh connection sends, made with the host's own
// writer (so type ids start afresh, as on a new connection).
using StreamMaker = std::string (*)(runtime::WireWriter* host);

std::string InvokeHeader(runtime::WireWriter* host, uint64_t seq) {
  std::string bytes;
  host->Append(Request{"Function.Invoke", seq}, &bytes);
  return bytes;
}

std::string WholeInvoke(runtime::WireWriter* host) {
  std::string bytes = InvokeHeader(host, 7);
  host->Append(Invocation(EventJson(kEncrypted, "hostile-stream")), &bytes);
  return bytes;
}

enum class Outcome {
  kClosed,             // the rule closes the connection without a word
  kAnsweredInStep,     // an error response, then the connection serves a Ping
  kAnsweredThenEnded,  // (stream ended by the host) an error response, then the end
  kEnded,              // (stream ended by the host) the connection ends, whatever was said
};

struct HostileStream {
  const char* name;
  StreamMaker make;
  Outcome outcome;
  const char* error;  // part of the response's error text, for the answered outcomes
};

const HostileStream kHostileStreams[] = {
    {"message length of 2^33", [](runtime::WireWriter*) { return Bytes("FB 02 00 00 00 00"); },
     Outcome::kClosed, nullptr},
    {"header message announcing 64 MiB",
     [](runtime::WireWriter*) { return Bytes("FC 04 00 00 01"); }, Outcome::kClosed, nullptr},
    {"length count byte announcing nine bytes",
     [](runtime::WireWriter*) { return Bytes("F7 01 02 03 04 05 06 07 08 09"); }, Outcome::kClosed,
     nullptr},
    {"header whose method name claims 2^40 bytes",
     [](runtime::WireWriter*) {
       return StructDefinition(65, "Request", {{"ServiceMethod", 6}, {"Seq", 3}}) +
              ValueMessage(65, Bytes("01 FB 01 00 00 00 00 00 00"));
     },
     Outcome::kClosed, nullptr},
    {"value before any type definition",
     [](runtime::WireWriter*) { return ValueMessage(70, Bytes("01 01 00")); }, Outcome::kClosed,
     nullptr},
    {"payload claiming 2^62 bytes in a short message",
     [](runtime::WireWriter* host) {
       return InvokeHeader(host, 11) + StructDefinition(100, "InvokeRequest", {{"Payload", 5}}) +
              ValueMessage(100, Bytes("01 F8 40 00 00 00 00 00 00 00 00"));
     },
     Outcome::kAnsweredInStep, "runs past the end of the message"},
    {"unknown list field claiming 2^40 elements",
     [](runtime::WireWriter* host) {
       return InvokeHeader(host, 12) + SliceDefinition(100, 6) +
              StructDefinition(101, "InvokeRequest", {{"Payload", 5}, {"Extra", 100}}) +
              ValueMessage(101, Bytes("01 02 \"{}\" 01 FB 01 00 00 00 00 00"));
     },
     Outcome::kAnsweredInStep, "runs past the end of the message"},
    {"self-referring record nested 200 levels deep",
     [](runtime::WireWriter* host) {
       std::string value;
       for (int i = 0; i < 200; ++i) value += Bytes("02");  // field 2, the record itself
       for (int i = 0; i < 201; ++i) value += Bytes("00");  // the end of each level
       return InvokeHeader(host, 13) +
              StructDefinition(100, "InvokeRequest", {{"Payload", 5}, {"Next", 100}}) +
              ValueMessage(100, value);
     },
     Outcome::kAnsweredInStep, "nested more than 64 levels deep"},
    {"unknown method with a garbage value of an undefined type",
     [](runtime::WireWriter* host) {
       std::string bytes;
       host->Append(Request{"Function.Shutdown", 14}, &bytes);
       return bytes + ValueMessage(120, Bytes("FF FF FF FF FF"));
     },
     Outcome::kAnsweredInStep, "rpc: can't find method Function.Shutdown"},
    {"argument message just over the 16 MiB ceiling",
     [](runtime::WireWriter* host) { return InvokeHeader(host, 15) + Bytes("FC 01 00 00 01"); },
     Outcome::kAnsweredThenEnded, "exceeds the limit of 16777216 bytes"},
    {"invocation cut in the middle of its record",
     [](runtime::WireWriter* host) {
       std::string bytes = WholeInvoke(host);
       return bytes.substr(0, bytes.size() - 40);
     },
     Outcome::kAnsweredThenEnded, "stream ended inside a message"},
    {"header cut in the middle",
     [](runtime::WireWriter* host) { return InvokeHeader(host, 7).substr(0, 20); }, Outcome::kEnded,
     nullptr},
    {"4 KiB of random bytes",
     [](runtime::WireWriter*) {
       std::mt19937 random(20240601);
       std::string bytes(4096, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       return bytes;
     },
     Outcome::kEnded, nullptr},
    {"whole invocation followed by random bytes",
     [](runtime::WireWriter* host) {
       std::mt19937 random(7);
       std::string bytes = WholeInvoke(host);
       for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(random()));
       return bytes;
     },
     Outcome::kEnded, nullptr},
};

TEST(HostFaultTest, HostileStreamsGetAnErrorOrAClosedConnectionAndOthersAreUnaffected) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  // Well-behaved connections meanwhile: one pings after every hostile stream,
  // one has an invocation in flight.
  auto bystander = stage->rule->Connect();
  ASSERT_TRUE(bystander);
  ExpectPingAnswered(bystander.get());
  auto in_flight = stage->rule->Connect();
  ASSERT_TRUE(in_flight);
  ASSERT_TRUE(
      in_flight->Send("Function.Invoke", 99, Invocation(EventJson(kSlow, "in-flight"))).ok());

  for (const HostileStream& stream : kHostileStreams) {
    SCOPED_TRACE(stream.name);
    int fd = stage->rule->ConnectRaw();
    ASSERT_GE(fd, 0);
    runtime::RpcClient host_side(fd, std::make_shared<runtime::TypeRegistry>());
    runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());
    ASSERT_TRUE(host_side.SendRaw(stream.make(&host)).ok());
    switch (stream.outcome) {
      case Outcome::kClosed: {
        std::string said;
        EXPECT_TRUE(ReadToEnd(fd, &said)) << "the rule kept the connection open";
        EXPECT_EQ(said, "");
        break;
      }
      case Outcome::kAnsweredInStep:
      case Outcome::kAnsweredThenEnded: {
        if (stream.outcome == Outcome::kAnsweredThenEnded) host_side.CloseWrite();
        Response header;
        common::Status status = host_side.ReceiveHeader(&header);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_NE(header.Error.find(stream.error), std::string::npos) << header.Error;
        runtime::EmptyReply empty;
        ASSERT_TRUE(host_side.ReceiveReply(&empty).ok());
        if (stream.outcome == Outcome::kAnsweredThenEnded) {
          EXPECT_EQ(host_side.ReceiveHeader(&header).kind(), runtime::kEndOfStream);
          break;
        }
        ExpectRawPingAnswered(&host, &host_side, 50);
        break;
      }
      case Outcome::kEnded: {
        host_side.CloseWrite();
        std::string said;
        EXPECT_TRUE(ReadToEnd(fd, &said)) << "the rule kept the connection open";
        break;
      }
    }
    std::string how;
    ASSERT_TRUE(stage->rule->process().Alive(&how)) << how << "\n" << stage->rule->Errors();
    ExpectPingAnswered(bystander.get());
  }

  // The invocation in flight came back whole, and that connection goes on
  // being served.
  Response header;
  InvokeResponse reply;
  ASSERT_TRUE(in_flight->ReceiveHeader(&header).ok());
  EXPECT_EQ(header.Seq, 99u);
  EXPECT_EQ(header.Error, "");
  ASSERT_TRUE(in_flight->ReceiveReply(&reply).ok());
  EXPECT_EQ(reply.Payload, "null");
  ExpectInvokeServed(in_flight.get(), EventJson(kEncrypted, "in-flight-2"));
  std::optional<std::string> record = stage->emulator->WaitForRecord("in-flight");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
}

TEST(HostFaultTest, HugeMessageAnnouncedButNotSentIsNotHeldInMemory) {
  auto stage = StartStage(Buckets());
  ASSERT_TRUE(stage->rule);
  auto bystander = stage->rule->Connect();
  ASSERT_TRUE(bystander);
  ExpectInvokeServed(bystander.get(), EventJson(kEncrypted, "before-stall"));
  const long before = stage->rule->process().RssKib();

  // Four connections each start an Invoke whose argument is a message near
  // the 16 MiB ceiling, send 1 MiB of it, then stall.
  constexpr size_t kSent = size_t{1} << 20;
  const std::string stall = InvokeCutShort(runtime::kMaxMessageBytes - 4096, kSent);
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    int fd = stage->rule->ConnectRaw();
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    ASSERT_TRUE(SendAll(fd, stall));
  }
  // The pool of read messages holds one message of this size while it is
  // read: exactly one connection is granted it and read; the others wait for
  // their turn, unread, their bytes left in the socket. (Looking at every
  // connection at once, so that the looks fall well within the second the
  // granted one has before it must make way for the waiting ones.)
  auto granted_now = [&] {
    std::vector<int> granted;
    for (int fd : stalled) {
      if (WaitUntilPeerHasRead(fd, milliseconds(0)) &&
          !WaitUntilPeerShutsDown(fd, milliseconds(0))) {
        granted.push_back(fd);
      }
    }
    return granted;
  };
  // Granted in two looks 20 ms apart: a connection cut off a moment before
  // the next one was granted is gone by the second.
  auto wait_for_grant = [&] {
    std::vector<int> granted;
    for (int round = 0; round < 250 && granted.empty(); ++round) {
      const std::vector<int> first = granted_now();
      std::this_thread::sleep_for(milliseconds(20));
      for (int fd : granted_now()) {
        if (std::find(first.begin(), first.end(), fd) != first.end()) granted.push_back(fd);
      }
    }
    return granted;
  };
  const std::vector<int> granted = wait_for_grant();
  ASSERT_EQ(granted.size(), 1u);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(granted_now(), granted);

  // The granted body grows with what arrives (1 MiB), not with what is
  // announced (16 MiB).
  const long stalled_rss = stage->rule->process().RssKib();
  RecordProperty("rss_kib_before", std::to_string(before));
  RecordProperty("rss_kib_stalled", std::to_string(stalled_rss));
  EXPECT_LT(stalled_rss - before, 8 * 1024)
      << "VmRSS " << before << " -> " << stalled_rss << " KiB";

  // The host is served meanwhile: its Ping and its Invoke wait for nobody.
  ExpectPingAnswered(bystander.get());
  ExpectInvokeServed(bystander.get(), EventJson(kEncrypted, "during-stall"));

  // The others have waited: the granted peer, still stalled, is cut off once
  // it has held the pool for its yield time, and the next one in line is
  // granted it and read.
  EXPECT_TRUE(WaitUntilPeerShutsDown(granted.front(), runtime::kPoolYieldTime + seconds(5)));
  stalled.erase(std::find(stalled.begin(), stalled.end(), granted.front()));
  ::close(granted.front());
  std::vector<int> next = wait_for_grant();
  ASSERT_EQ(next.size(), 1u);

  // A granted peer that hangs up gives its memory back too: the next one in
  // line is granted it and read.
  ::close(next.front());
  stalled.erase(std::find(stalled.begin(), stalled.end(), next.front()));
  EXPECT_EQ(wait_for_grant().size(), 1u);

  for (int fd : stalled) ::close(fd);
  ExpectInvokeServed(bystander.get(), EventJson(kEncrypted, "after-stall"));
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

}  // namespace
}  // namespace e2e
