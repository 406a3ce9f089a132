// The server as the function host sees it: bytes on a TCP connection.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/messages.h"
#include "runtime/codec/writer.h"
#include "runtime/rpc/connection.h"
#include "runtime/rpc/tcp.h"
#include "runtime/server.h"
#include "tests/runtime/codec/wire_bytes.h"
#include "tests/runtime/test_handlers.h"
#include "tests/runtime/test_server.h"

namespace runtime {
namespace {

using runtime_test::Bytes;
using runtime_test::Gate;
using runtime_test::Hex;
using runtime_test::kFirstNullInvokeResponse;
using runtime_test::NullHandler;
using runtime_test::ReadExactly;
using runtime_test::ReadToEnd;
using runtime_test::StructDefinition;
using runtime_test::TestEvent;
using runtime_test::TestHandler;
using runtime_test::TestServer;
using runtime_test::ValueMessage;
using runtime_test::WriteAll;

InvokeRequest Invocation(std::string payload) {
  InvokeRequest request;
  request.Payload = std::move(payload);
  return request;
}

// The host's first Ping of the worked example, Seq 1, ids 65 and 66.
const char kHostFirstPing[] =
    "2F FF 81 03 01 01 07 \"Request\" 01 FF 82 00 01 02 01 0D \"ServiceMethod\" 01 0C 00"
    " 01 03 \"Seq\" 01 06 00 00 00"
    " 14 FF 82 01 0D \"Function.Ping\" 01 01 00"
    " 17 FF 83 03 01 01 0B \"PingRequest\" 01 FF 84 00 00 00"
    " 03 FF 84 00";

// The executable's answer to it on a fresh process.
const char kFirstPingAnswer[] =
    "3A FF 81 03 01 01 08 \"Response\" 01 FF 82 00 01 03 01 0D \"ServiceMethod\" 01 0C 00"
    " 01 03 \"Seq\" 01 06 00 01 05 \"Error\" 01 0C 00 00 00"
    " 14 FF 82 01 0D \"Function.Ping\" 01 01 00"
    " 18 FF 83 03 01 01 0C \"PingResponse\" 01 FF 84 00 00 00"
    " 03 FF 84 00";

TEST(WorkedExampleTest, HostSideBytesComeFromTheSameWriter) {
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string bytes;
  host.Append(Request{"Function.Ping", 1}, &bytes);
  host.Append(PingRequest{}, &bytes);
  EXPECT_EQ(Hex(bytes), Hex(Bytes(kHostFirstPing)));
}

TEST(WorkedExampleTest, PingsAndAnUnknownMethodByteForByte) {
  TestServer server(NullHandler());
  int fd = server.ConnectRaw();
  struct Step {
    const char* name;
    const char* sent;
    const char* answer;
  } steps[] = {
      {"first Ping", kHostFirstPing, kFirstPingAnswer},
      {"later Ping: header value and empty reply only",
       "14 FF 82 01 0D \"Function.Ping\" 01 05 00 03 FF 84 00",
       "14 FF 82 01 0D \"Function.Ping\" 01 05 00 03 FF 84 00"},
      {"unknown method: Error as field 2, then the empty reply record defined as 67",
       "14 FF 82 01 0D \"Function.ping\" 01 02 00 03 FF 84 00",
       "3A FF 82 01 0D \"Function.ping\" 01 02 01 24 \"rpc: can't find method Function.ping\" 00"
       " 0A FF 85 03 01 02 FF 86 00 00 00 03 FF 86 00"},
      {"second error response: no second definition",
       "14 FF 82 01 0D \"Function.ping\" 01 03 00 03 FF 84 00",
       "3A FF 82 01 0D \"Function.ping\" 01 03 01 24 \"rpc: can't find method Function.ping\" 00"
       " 03 FF 86 00"},
      {"Seq 0 leaves the header's Seq out", "12 FF 82 01 0D \"Function.Ping\" 00 03 FF 84 00",
       "12 FF 82 01 0D \"Function.Ping\" 00 03 FF 84 00"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    WriteAll(fd, Bytes(step.sent));
    std::string expected = Bytes(step.answer);
    EXPECT_EQ(Hex(ReadExactly(fd, expected.size())), Hex(expected));
  }
  ::close(fd);
}

TEST(WorkedExampleTest, FirstInvokeAfterPingDefinesTypes67To70) {
  TestServer server(NullHandler());
  int fd = server.ConnectRaw();
  WriteAll(fd, Bytes(kHostFirstPing));
  std::string first = Bytes(kFirstPingAnswer);
  ASSERT_EQ(Hex(ReadExactly(fd, first.size())), Hex(first));

  auto host_registry = std::make_shared<TypeRegistry>();
  WireWriter host(host_registry);
  std::string ignored;
  host.Append(Request{"Function.Ping", 1}, &ignored);  // the host's ids 65 and 66 as sent
  host.Append(PingRequest{}, &ignored);
  InvokeRequest request;
  request.Payload = "{}";
  request.RequestId = "req-1";
  std::string invoke;
  host.Append(Request{"Function.Invoke", 2}, &invoke);
  host.Append(request, &invoke);
  WriteAll(fd, invoke);

  std::string expected =
      Bytes("16 FF 82 01 0F \"Function.Invoke\" 01 02 00") + Bytes(kFirstNullInvokeResponse);
  EXPECT_EQ(Hex(ReadExactly(fd, expected.size())), Hex(expected));
  ::close(fd);
}

TEST(ServerTest, UnknownServiceOrMethodAnswersThenServesTheNextCall) {
  TestServer server(NullHandler());
  auto client = server.Connect();
  struct Case {
    const char* service_method;
    const char* error;
  } cases[] = {
      {"Function.ping", "rpc: can't find method Function.ping"},
      {"function.Ping", "rpc: can't find service function.Ping"},
      {"Ping", "rpc: service/method request ill-formed: Ping"},
      {"Function.Invoke.Extra", "rpc: can't find service Function.Invoke.Extra"},
  };
  uint64_t seq = 100;
  for (const Case& c : cases) {
    ASSERT_TRUE(client->Send(c.service_method, seq, Invocation("{}")).ok());
    Response header;
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    EXPECT_EQ(header.ServiceMethod, c.service_method);
    EXPECT_EQ(header.Seq, seq);
    EXPECT_EQ(header.Error, c.error);
    EmptyReply reply;
    ASSERT_TRUE(client->ReceiveReply(&reply).ok());
    PingResponse pong;
    EXPECT_TRUE(client->Call("Function.Ping", PingRequest{}, &pong).ok()) << c.service_method;
    ++seq;
  }
}

// A host header from `host` followed by a hand-made InvokeRequest body.
std::string InvokeWithBody(WireWriter* host, uint64_t seq, const std::string& body) {
  std::string bytes;
  host->Append(Request{"Function.Invoke", seq}, &bytes);
  return bytes + body;
}

TEST(ServerTest, BodiesThatDoNotDecodeGetTheReadersDescription) {
  std::atomic<int> calls{0};
  TestServer server(MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent) {
    ++calls;
    return common::Status();
  })));
  auto client = server.Connect();
  WireWriter host(std::make_shared<TypeRegistry>());
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // empty: served
  } cases[] = {
      {"MemoryLimitInMb 2^31",
       StructDefinition(100, "InvokeRequest", {{"Payload", 5}, {"MemoryLimitInMb", 2}}) +
           ValueMessage(100, Bytes("01 02 \"{}\" 01 FB 01 00 00 00 00 00")),
       "value for \"MemoryLimitInMb\" out of range"},
      {"extra fields and no TraceId",
       StructDefinition(101, "InvokeRequest", {{"Payload", 5}, {"Shiny", 6}, {"RequestId", 6}}) +
           ValueMessage(101, Bytes("01 02 \"{}\" 01 01 \"s\" 01 01 \"r\" 00")),
       ""},
      {"undefined type", ValueMessage(120, Bytes("00")), "unknown type id 120"},
      {"type that does not fit",
       StructDefinition(102, "InvokeRequest", {{"Payload", 6}}) +
           ValueMessage(102, Bytes("01 02 \"{}\" 00")),
       "type mismatch: field \"Payload\" cannot be decoded from text"},
      // A failing definition ends the body: the next message is the next
      // call's header.
      {"duplicate definition", StructDefinition(100, "Again", {}),
       "duplicate definition of type id 100"},
      {"definition of a predefined id", StructDefinition(20, "A", {}),
       "type id 20 cannot be defined on the stream"},
      {"definition with bytes after its wireType", Bytes("0B FF 85 03 01 01 01 \"A\" 00 00 00 07"),
       "type definition does not fill its message"},
      {"empty message", Bytes("00"), "empty message"},
  };
  uint64_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client->SendRaw(InvokeWithBody(&host, seq, c.body)).ok());
    Response header;
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    EXPECT_EQ(header.Seq, seq);
    if (c.error[0] == '\0') {
      EXPECT_EQ(header.Error, "");
      InvokeResponse reply;
      ASSERT_TRUE(client->ReceiveReply(&reply).ok());
      EXPECT_EQ(reply.Payload, "null");
    } else {
      EXPECT_NE(header.Error.find(c.error), std::string::npos) << header.Error;
      EmptyReply reply;
      ASSERT_TRUE(client->ReceiveReply(&reply).ok());
    }
    ++seq;
  }
  EXPECT_EQ(calls.load(), 1);
  // The connection is still in step: a Ping is answered.
  std::string ping;
  host.Append(Request{"Function.Ping", seq}, &ping);
  host.Append(PingRequest{}, &ping);
  ASSERT_TRUE(client->SendRaw(ping).ok());
  Response header;
  ASSERT_TRUE(client->ReceiveHeader(&header).ok());
  EXPECT_EQ(header.Seq, seq);
  EXPECT_EQ(header.Error, "");
}

TEST(ServerTest, BodyCutByTheEndOfTheStreamIsAnsweredThenTheConnectionCloses) {
  TestServer server(NullHandler());
  auto client = server.Connect();
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string bytes = InvokeWithBody(&host, 7, Bytes("10 FF 81"));  // 16 bytes announced, 2 sent
  ASSERT_TRUE(client->SendRaw(bytes).ok());
  client->CloseWrite();
  Response header;
  ASSERT_TRUE(client->ReceiveHeader(&header).ok());
  EXPECT_EQ(header.Seq, 7u);
  EXPECT_NE(header.Error.find("stream ended inside a message"), std::string::npos) << header.Error;
  EmptyReply reply;
  ASSERT_TRUE(client->ReceiveReply(&reply).ok());
  EXPECT_EQ(client->ReceiveHeader(&header).kind(), kEndOfStream);
}

// The reading thread runs a call itself; the next request must still be
// read and answered at once, whether it comes while the call runs or came
// in the same write as the call (and so waits in the reader's buffer).
TEST(ServerTest, PingAnswersWhileAnInvokeRuns) {
  for (bool one_write : {false, true}) {
    SCOPED_TRACE(one_write ? "Invoke and Ping in one write" : "Ping sent while the Invoke runs");
    Gate started, release;
    TestServer server(MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent) {
      started.Open();
      release.Wait();
      return common::Status();
    })));
    auto client = server.Connect();
    WireWriter host(std::make_shared<TypeRegistry>());  // writes what SendRaw sends
    if (one_write) {
      std::string bytes;
      host.Append(Request{"Function.Invoke", 1}, &bytes);
      host.Append(Invocation("{}"), &bytes);
      host.Append(Request{"Function.Ping", 2}, &bytes);
      host.Append(PingRequest{}, &bytes);
      ASSERT_TRUE(client->SendRaw(bytes).ok());
    } else {
      ASSERT_TRUE(client->Send("Function.Invoke", 1, Invocation("{}")).ok());
      ASSERT_TRUE(started.WaitLimited());
      ASSERT_TRUE(client->Send("Function.Ping", 2, PingRequest{}).ok());
    }
    Response header;
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    EXPECT_EQ(header.Seq, 2u);
    EXPECT_EQ(header.Error, "");
    PingResponse pong;
    ASSERT_TRUE(client->ReceiveReply(&pong).ok());
    release.Open();
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    EXPECT_EQ(header.Seq, 1u);
    InvokeResponse reply;
    ASSERT_TRUE(client->ReceiveReply(&reply).ok());
    EXPECT_EQ(reply.Payload, "null");
    EXPECT_FALSE(reply.Error.has_value());
    // Serving goes on after the reading has moved between threads.
    if (one_write) {
      std::string bytes;
      host.Append(Request{"Function.Ping", 3}, &bytes);
      host.Append(PingRequest{}, &bytes);
      ASSERT_TRUE(client->SendRaw(bytes).ok());
    } else {
      ASSERT_TRUE(client->Send("Function.Ping", 3, PingRequest{}).ok());
    }
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    EXPECT_EQ(header.Seq, 3u);
    EXPECT_TRUE(client->ReceiveReply(&pong).ok());
  }
}

// After the reading has moved to another thread during one call, the
// thread of that call must leave the watch alone: the new reader may have
// armed it for a call of its own, and a Ping during that call is still
// answered at once.
TEST(ServerTest, PingAnswersDuringTheCallOfAThreadThatTookOverTheReading) {
  Gate first_started, release_first, second_started, release_second;
  TestServer server(
      MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent event) {
        Gate& started = event.Name == "first" ? first_started : second_started;
        Gate& release = event.Name == "first" ? release_first : release_second;
        started.Open();
        release.Wait();
        return common::Status();
      })));
  // Reads give up after 10 s, so that a Ping held back fails the test.
  RpcClient client(server.ConnectRaw(), std::make_shared<TypeRegistry>());
  Response header;
  PingResponse pong;
  InvokeResponse reply;
  ASSERT_TRUE(client.Send("Function.Invoke", 1, Invocation(R"({"Name":"first"})")).ok());
  ASSERT_TRUE(first_started.WaitLimited());
  // Arrives during the first call: another thread takes over the reading
  // and goes on to read the second Invoke, which waits for the first.
  ASSERT_TRUE(client.Send("Function.Ping", 2, PingRequest{}).ok());
  ASSERT_TRUE(client.ReceiveHeader(&header).ok());
  ASSERT_EQ(header.Seq, 2u);
  ASSERT_TRUE(client.ReceiveReply(&pong).ok());
  ASSERT_TRUE(client.Send("Function.Invoke", 3, Invocation(R"({"Name":"second"})")).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the second is read and waits
  release_first.Open();
  ASSERT_TRUE(client.ReceiveHeader(&header).ok());
  ASSERT_EQ(header.Seq, 1u);
  ASSERT_TRUE(client.ReceiveReply(&reply).ok());
  ASSERT_TRUE(second_started.WaitLimited());
  ASSERT_TRUE(client.Send("Function.Ping", 4, PingRequest{}).ok());
  ASSERT_TRUE(client.ReceiveHeader(&header).ok()) << "the Ping was held back by the second call";
  EXPECT_EQ(header.Seq, 4u);
  ASSERT_TRUE(client.ReceiveReply(&pong).ok());
  release_second.Open();
  ASSERT_TRUE(client.ReceiveHeader(&header).ok());
  EXPECT_EQ(header.Seq, 3u);
  ASSERT_TRUE(client.ReceiveReply(&reply).ok());
  EXPECT_EQ(reply.Payload, "null");
}

TEST(ServerTest, InvokesRunTheHandlerOneAtATime) {
  Gate release;
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
  int entered = 0;
  int most_at_once = 0;
  TestServer server(MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++entered;
      most_at_once = std::max(most_at_once, ++running);
      changed.notify_all();
    }
    release.Wait();
    std::lock_guard<std::mutex> lock(mu);
    --running;
    return common::Status();
  })));
  auto first = server.Connect();
  auto second = server.Connect();
  ASSERT_TRUE(first->Send("Function.Invoke", 1, Invocation("{}")).ok());
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return entered == 1; });
  }
  ASSERT_TRUE(second->Send("Function.Invoke", 1, Invocation("{}")).ok());
  // The Ping reply shows that the second Invoke has been read and started.
  PingResponse pong;
  common::Status pinged = second->Call("Function.Ping", PingRequest{}, &pong);
  ASSERT_TRUE(pinged.ok()) << pinged.kind() << ": " << pinged.message();
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_FALSE(
        changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return entered == 2; }));
  }
  release.Open();
  for (RpcClient* client : {first.get(), second.get()}) {
    Response header;
    InvokeResponse reply;
    ASSERT_TRUE(client->ReceiveHeader(&header).ok());
    ASSERT_TRUE(client->ReceiveReply(&reply).ok());
    EXPECT_EQ(reply.Payload, "null");
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(most_at_once, 1);
}

TEST(ServerTest, HostClosingDuringAnInvokeLetsItFinishQuietly) {
  Gate started;
  Gate release;
  std::atomic<bool> finished{false};
  TestServer server(MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent) {
    started.Open();
    release.Wait();
    finished = true;
    return common::Status();
  })));
  {
    auto client = server.Connect();
    ASSERT_TRUE(client->Send("Function.Invoke", 1, Invocation("{}")).ok());
    started.Wait();
  }  // the host goes away
  release.Open();
  auto next = server.Connect();
  InvokeResponse reply;
  ASSERT_TRUE(next->Call("Function.Invoke", Invocation("{}"), &reply).ok());
  EXPECT_TRUE(finished.load());  // the next Invoke waited for the first to leave
  EXPECT_EQ(reply.Payload, "null");
}

TEST(ServerTest, HostileStreamsCloseTheConnectionAndServingGoesOn) {
  TestServer server(NullHandler());
  const std::string streams[] = {
      Bytes("FB 02 00 00 00 00"),              // message count 2^33
      Bytes("FC 04 00 00 01"),                 // a header announcing 64 MiB
      Bytes("F7 01 02 03 04 05 06 07 08 09"),  // count byte announcing nine bytes
      Bytes("05 FF 81 03"),                    // cut inside a definition
      Bytes("02 00 00 02 02 00"),              // values of no record type
      std::string(5000, '\x01'),
  };
  for (const std::string& stream : streams) {
    int fd = server.ConnectRaw();
    WriteAll(fd, stream);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToEnd(fd), "") << Hex(stream.substr(0, 16));
    ::close(fd);
  }
  auto client = server.Connect();
  PingResponse pong;
  EXPECT_TRUE(client->Call("Function.Ping", PingRequest{}, &pong).ok());
}

// Threads of this process now, from /proc/self/status.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// A host that pipelines far more calls than a connection may have in flight
// gets them all answered, but holds a bounded number of threads meanwhile;
// other connections are served as usual.
TEST(ServerTest, PipelinedCallsBeyondTheBoundWaitForRoom) {
  Gate release;
  TestServer server(MakeHandler<TestEvent>(TestHandler([&](const InvocationContext&, TestEvent) {
    release.WaitLimited();
    return common::Status();
  })));
  auto bystander = server.Connect();
  PingResponse pong;
  ASSERT_TRUE(bystander->Call("Function.Ping", PingRequest{}, &pong).ok());
  const int threads_before = ThreadCount();

  constexpr int kCalls = 10 * kMaxCallsPerConnection;
  RpcClient flood(server.ConnectRaw(), std::make_shared<TypeRegistry>());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string bytes;
  for (int seq = 1; seq <= kCalls; ++seq) {
    host.Append(Request{"Function.Invoke", static_cast<uint64_t>(seq)}, &bytes);
    host.Append(Invocation("{}"), &bytes);
  }
  host.Append(Request{"Function.Ping", kCalls + 1}, &bytes);
  host.Append(PingRequest{}, &bytes);
  ASSERT_TRUE(flood.SendRaw(bytes).ok());

  // Served meanwhile: Pings of another connection.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(bystander->Call("Function.Ping", PingRequest{}, &pong).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int threads_during = ThreadCount();
  EXPECT_LE(threads_during - threads_before, kMaxCallsPerConnection + 4)
      << threads_before << " threads before the flood, " << threads_during << " during it";

  release.Open();
  std::vector<bool> answered(kCalls + 2, false);
  for (int i = 0; i <= kCalls; ++i) {
    Response header;
    ASSERT_TRUE(flood.ReceiveHeader(&header).ok()) << i << " answers";
    ASSERT_GE(header.Seq, 1u);
    ASSERT_LE(header.Seq, static_cast<uint64_t>(kCalls + 1));
    EXPECT_EQ(header.Error, "");
    answered[header.Seq] = true;
    if (header.Seq == kCalls + 1) {
      ASSERT_TRUE(flood.ReceiveReply(&pong).ok());
    } else {
      InvokeResponse reply;
      ASSERT_TRUE(flood.ReceiveReply(&reply).ok());
      EXPECT_EQ(reply.Payload, "null");
    }
  }
  EXPECT_EQ(std::count(answered.begin() + 1, answered.end(), true), kCalls + 1);
}

// A sink that takes nothing: the peer is gone, or has stopped reading past
// the sink's time limit.
class FailingSink : public ByteSink {
 public:
  bool Write(std::string_view) override {
    ++writes;
    return false;
  }
  void Close() override { closed = true; }
  int writes = 0;
  bool closed = false;
};

// A response that cannot be written ends the connection: no later response
// is tried and nothing more is read, so a peer that pipelines calls and
// stops reading gets no more work done for it.
TEST(ConnectionTest, AResponseThatCannotBeWrittenEndsTheConnection) {
  ServiceTable services;
  ASSERT_TRUE(RegisterFunctionService(NullHandler(), &services).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string stream;
  for (uint64_t seq = 1; seq <= 5; ++seq) {
    host.Append(Request{"Function.Ping", seq}, &stream);
    host.Append(PingRequest{}, &stream);
  }
  WorkerThreads workers;
  for (CallThreads threads : {CallThreads{}, CallThreads{&workers}}) {
    StringSource source(stream);
    auto sink = std::make_shared<FailingSink>();
    ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), threads);
    EXPECT_TRUE(sink->closed);
    EXPECT_EQ(sink->writes, 1);  // no response is tried after the first failed
  }
}

TEST(SocketSinkTest, WritesGiveUpWhenThePeerStopsReading) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  SocketSink sink(pair[0], std::chrono::milliseconds(200));
  EXPECT_TRUE(sink.Write("small enough for the socket's buffer"));
  // Far more than the socket buffers hold, and nobody reads.
  const std::string big(16 << 20, 'x');
  auto write = std::async(std::launch::async, [&] { return sink.Write(big); });
  const bool returned = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) ::shutdown(pair[1], SHUT_RDWR);  // lets the write end before the test fails
  ASSERT_TRUE(returned) << "the write waited past its time limit";
  EXPECT_FALSE(write.get());
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(ListenTest, OnlyABrokenListenerIsAPermanentAcceptFailure) {
  for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ENETDOWN, EPROTO, ENOPROTOOPT, EHOSTDOWN,
                    ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, ECONNABORTED, EPERM}) {
    EXPECT_TRUE(IsTemporaryAcceptError(error)) << std::strerror(error);
  }
  for (int error : {EBADF, EINVAL, ENOTSOCK, EFAULT}) {
    EXPECT_FALSE(IsTemporaryAcceptError(error)) << std::strerror(error);
  }
}

// Sinks that keep what is written, for serving a stream in memory.
class StringSink : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    written.append(bytes);
    return true;
  }
  std::string written;
};

// The headers of the responses in `written`, each followed by a readable
// reply record (a test failure otherwise).
std::vector<Response> ResponseHeaders(const std::string& written) {
  StringSource answers(written);
  WireReader reader(&answers);
  std::vector<Response> headers;
  for (Response header; reader.Read(&header).ok(); header = Response()) {
    headers.push_back(header);
    if (!reader.Skip().ok()) {
      ADD_FAILURE() << "the reply record after response " << headers.size() << " is unreadable";
      break;
    }
  }
  return headers;
}

// The watcher is asked for once per connection, when its first call that is
// not immediate runs: a host that only pings never starts one, which keeps
// its set-up (a thread, an epoll instance) out of the first Ping's way.
TEST(ConnectionTest, TheWatcherIsAskedForByTheFirstCallThatIsNotImmediate) {
  ServiceTable services;
  ASSERT_TRUE(RegisterFunctionService(NullHandler(), &services).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string pings, mixed;
  for (uint64_t seq = 1; seq <= 3; ++seq) {
    host.Append(Request{"Function.Ping", seq}, &pings);
    host.Append(PingRequest{}, &pings);
  }
  WireWriter mixed_host(std::make_shared<TypeRegistry>());
  for (uint64_t seq = 1; seq <= 4; ++seq) {
    if (seq % 2 == 1) {
      mixed_host.Append(Request{"Function.Ping", seq}, &mixed);
      mixed_host.Append(PingRequest{}, &mixed);
    } else {
      mixed_host.Append(Request{"Function.Invoke", seq}, &mixed);
      mixed_host.Append(Invocation("{}"), &mixed);
    }
  }
  WorkerThreads workers;
  for (const auto& [stream, expected_asks] : {std::pair{pings, 0}, std::pair{mixed, 1}}) {
    std::atomic<int> asks{0};
    CallThreads threads{&workers, [&asks]() -> InputWatcher* {
                          ++asks;
                          return nullptr;  // none to be had: calls get threads of their own
                        }};
    StringSource source(stream);
    auto sink = std::make_shared<StringSink>();
    ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), threads);
    EXPECT_EQ(asks, expected_asks);
    std::vector<Response> responses = ResponseHeaders(sink->written);
    for (const Response& header : responses) EXPECT_EQ(header.Error, "");
    EXPECT_EQ(responses.size(), stream == pings ? 3u : 4u);
  }
}

// Random and mutated request streams through the request loop: every one
// ends, with whatever responses it earned.
TEST(ConnectionTest, GarbageStreamsEndWithoutCrashing) {
  ServiceTable services;
  ASSERT_TRUE(RegisterFunctionService(NullHandler(), &services).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string valid;
  host.Append(Request{"Function.Ping", 1}, &valid);
  host.Append(PingRequest{}, &valid);
  host.Append(Request{"Function.Invoke", 2}, &valid);
  host.Append(Invocation("{\"Name\":\"x\"}"), &valid);
  host.Append(Request{"Nope.Nope", 3}, &valid);
  host.Append(PingRequest{}, &valid);
  // Calls on the reading thread, and calls handed to threads of their own
  // (the server's way when it cannot watch the socket).
  WorkerThreads workers;
  for (CallThreads threads : {CallThreads{}, CallThreads{&workers}}) {
    StringSource source(valid);
    auto sink = std::make_shared<StringSink>();
    ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), threads);
    EXPECT_EQ(ResponseHeaders(sink->written).size(), 3u);
  }
  std::mt19937 random(2024);
  for (int round = 0; round < 1500; ++round) {
    std::string stream = valid;
    for (int flips = 1 + random() % 6; flips > 0; --flips) {
      stream[random() % stream.size()] = static_cast<char>(random());
    }
    if (round % 2 == 1) stream.resize(random() % stream.size());
    StringSource source(stream);
    ServeConnection(&source, std::make_shared<StringSink>(), services,
                    std::make_shared<TypeRegistry>());
  }
}

}  // namespace
}  // namespace runtime
