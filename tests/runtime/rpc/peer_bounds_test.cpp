// The server's bounds on what a peer can make it hold: the memory of read
// messages, the connections at the cap, the turns of serial calls, and a
// connection that runs out of memory.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/messages.h"
#include "runtime/codec/writer.h"
#include "runtime/rpc/call_turns.h"
#include "runtime/rpc/connection.h"
#include "runtime/rpc/connection_table.h"
#include "runtime/rpc/read_budget.h"
#include "runtime/rpc/service.h"
#include "runtime/rpc/tcp.h"
#include "runtime/server.h"
#include "tests/runtime/codec/wire_bytes.h"
#include "tests/runtime/test_handlers.h"

namespace runtime {
namespace {

using runtime_test::Eventually;
using runtime_test::Gate;
using std::chrono::milliseconds;

TEST(ReadBudgetTest, SmallMessagesUseTheAllowanceLargeOnesWaitForThePool) {
  ReadBudget budget(/*shared_bytes=*/1000, /*allowance_bytes=*/100, /*share_bytes=*/600);
  ConnectionBudget host(&budget);
  ConnectionBudget peer(&budget);
  ConnectionBudget other(&budget);

  // The peer holds the largest share it may: 2 x 300 bytes.
  peer.TakeForMessage(300);
  ConnectionBudget::Charge held = peer.TakePending();
  EXPECT_EQ(held.bytes(), 600u);
  EXPECT_EQ(budget.shared_in_use(), 600u);

  // The host's small messages never wait, however full the pool.
  other.TakeForMessage(200);
  ConnectionBudget::Charge other_held = other.TakePending();
  EXPECT_EQ(budget.shared_in_use(), 1000u);
  host.TakeForMessage(50);
  EXPECT_EQ(host.TakePending().bytes(), 100u);

  // A larger one waits its turn at the pool until bytes come back.
  auto waiting = std::async(std::launch::async, [&] {
    host.TakeForMessage(200);
    return host.TakePending();
  });
  EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
  held.ShrinkTo(300);  // the message is decoded: half of it stays
  EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
  other_held = {};
  ASSERT_EQ(waiting.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(waiting.get().bytes(), 400u);
  EXPECT_EQ(budget.shared_in_use(), 300u);  // the host's charge has been dropped

  // Over its share, a connection waits for its own calls to be answered,
  // even with the pool free.
  auto over_share = std::async(std::launch::async, [&] {
    peer.TakeForMessage(200);
    return peer.TakePending();
  });
  EXPECT_EQ(over_share.wait_for(milliseconds(100)), std::future_status::timeout);
  held = {};
  ASSERT_EQ(over_share.wait_for(milliseconds(5000)), std::future_status::ready);
}

// Socket pairs whose first ends stand for a table's connections.
class SocketPairs {
 public:
  explicit SocketPairs(int count) : pairs_(count) {
    for (auto& pair : pairs_) {
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) != 0) pair = {-1, -1};
    }
  }
  ~SocketPairs() {
    for (auto& pair : pairs_) {
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
  int fd(int i) const { return pairs_[i][0]; }
  // Whether connection `i` has been shut down (its peer reads the end).
  bool ShutDown(int i) const {
    char byte;
    return ::recv(pairs_[i][1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  std::vector<std::array<int, 2>> pairs_;
};

TEST(ConnectionTableTest, AtTheCapTheIdlestConnectionIsClosed) {
  ConnectionTable table(4);
  SocketPairs sockets(8);
  std::vector<std::shared_ptr<ConnectionTable::Entry>> entries;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(table.Add(sockets.fd(i)));
    ASSERT_TRUE(entries.back());
  }
  // 0: an invocation answered, then idle (longest); 1: a call in flight;
  // 2: pinged, then idle; 3: never called (newest).
  ASSERT_TRUE(entries[0]->BeginWork(/*call=*/true));
  entries[0]->EndWork(/*invocation=*/true);
  ASSERT_TRUE(entries[1]->BeginWork(/*call=*/true));
  ASSERT_TRUE(entries[2]->BeginWork(/*call=*/true));
  entries[2]->EndWork();

  // Each new connection is registered at once, having shut one down: the
  // one never called goes first, however new; then the pinged one; the one
  // that has had an invocation answered last, however long idle.
  std::vector<int> pair_of = {0, 1, 2, 3};  // the socket pair of each entry
  int next_pair = 5;
  for (int closed : {3, 2, 0}) {
    SCOPED_TRACE("closed " + std::to_string(closed));
    std::shared_ptr<ConnectionTable::Entry> added = table.Add(sockets.fd(next_pair));
    ASSERT_TRUE(added);
    EXPECT_TRUE(sockets.ShutDown(pair_of[closed]));
    EXPECT_FALSE(entries[closed]->BeginWork(/*call=*/true));
    for (int other = 0; other < 4; ++other) {
      if (other != closed) {
        EXPECT_FALSE(sockets.ShutDown(pair_of[other])) << other;
      }
    }
    table.Remove(entries[closed]);
    entries[closed] = added;
    pair_of[closed] = next_pair++;
    ASSERT_TRUE(added->BeginWork(/*call=*/false));  // busy from now on
  }
  EXPECT_EQ(table.size(), 4u);

  // Every connection busy: a new one is refused at once and none is shut
  // down. Once one is idle again, it makes room.
  EXPECT_FALSE(table.Add(sockets.fd(4)));
  EXPECT_FALSE(sockets.ShutDown(1));
  entries[1]->EndWork(/*invocation=*/true);
  EXPECT_TRUE(table.Add(sockets.fd(4)));
  EXPECT_TRUE(sockets.ShutDown(1));
}

TEST(ConnectionTableTest, ConnectionsBeingClosedAreBounded) {
  ConnectionTable table(/*capacity=*/1, /*max_closing=*/1);
  SocketPairs sockets(3);
  std::shared_ptr<ConnectionTable::Entry> first = table.Add(sockets.fd(0));
  ASSERT_TRUE(first);
  std::shared_ptr<ConnectionTable::Entry> second = table.Add(sockets.fd(1));
  ASSERT_TRUE(second);
  EXPECT_TRUE(sockets.ShutDown(0));
  // The first has not ended yet: the idle second is not shut down for a
  // third, which is refused.
  EXPECT_FALSE(table.Add(sockets.fd(2)));
  EXPECT_FALSE(sockets.ShutDown(1));
  table.Remove(first);
  EXPECT_TRUE(table.Add(sockets.fd(2)));
  EXPECT_TRUE(sockets.ShutDown(1));
  EXPECT_EQ(table.size(), 2u);
}

TEST(CallTurnsTest, CallsTakeTurnsInTheOrderTheyCame) {
  WorkerThreads workers;
  CallTurns turns;
  std::mutex mu;
  std::vector<int> order;
  Gate all_done;
  ASSERT_TRUE(turns.EnterOrQueue(nullptr));  // the first takes its turn at once
  constexpr int kQueued = 20;
  for (int i = 1; i <= kQueued; ++i) {
    EXPECT_FALSE(turns.EnterOrQueue([&, i] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      turns.Leave(&workers);
      // Last: once the gate is open the test may end and destroy `turns`.
      if (i == kQueued) all_done.Open();
    }));
  }
  turns.Leave(&workers);
  ASSERT_TRUE(all_done.WaitLimited());
  std::vector<int> expected;
  for (int i = 1; i <= kQueued; ++i) expected.push_back(i);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, expected);
}

// A method whose calls throw std::bad_alloc, as a call that runs out of
// memory would.
class ExhaustingMethod : public Method {
 public:
  std::unique_ptr<MethodCall> NewCall() const override { return std::make_unique<Call>(); }
  CallMode Mode() const override { return CallMode::kSerial; }

 private:
  class Call : public MethodCall {
   public:
    common::Status ReadArgument(WireReader* reader) override {
      PingRequest ignored;
      return reader->Read(&ignored);
    }
    void Run() override { throw std::bad_alloc(); }
    void AppendReply(WireWriter* writer, std::string* out) const override {
      writer->Append(PingResponse{}, out);
    }
  };
};

// A source that runs out of memory at its second read.
class ExhaustingSource : public ByteSource {
 public:
  explicit ExhaustingSource(std::string bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
  long Read(char* buffer, size_t size) override {
    if (++reads_ == 2) throw std::bad_alloc();
    return inner_.Read(buffer, std::min<size_t>(size, 8));
  }

 private:
  std::string bytes_;
  StringSource inner_;
  int reads_ = 0;
};

class RecordingSink : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    written.append(bytes);
    return true;
  }
  void Close() override { closed = true; }
  std::mutex mu;
  std::string written;
  std::atomic<bool> closed{false};
};

TEST(ConnectionTest, RunningOutOfMemoryEndsTheConnectionNotTheProcess) {
  ServiceTable services;
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods;
  methods["Exhaust"] = std::make_unique<ExhaustingMethod>();
  ASSERT_TRUE(services.Register("Test", std::move(methods)).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string stream;
  host.Append(Request{"Test.Exhaust", 1}, &stream);
  host.Append(PingRequest{}, &stream);
  WorkerThreads workers;
  CallTurns turns;
  for (CallThreads threads : {CallThreads{}, CallThreads{&workers, {}, -1, nullptr, &turns}}) {
    {  // while a call runs
      StringSource source(stream);
      auto sink = std::make_shared<RecordingSink>();
      ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), threads);
      EXPECT_TRUE(sink->closed);
      EXPECT_EQ(sink->written, "");
    }
    {  // while the reader reads
      ExhaustingSource source(stream);
      auto sink = std::make_shared<RecordingSink>();
      ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), threads);
      EXPECT_TRUE(sink->closed);
    }
  }
  // The turn was passed on: a later serial call runs.
  EXPECT_TRUE(turns.EnterOrQueue(nullptr));
}

// A peer that sends `stream`, then nothing until released, then ends.
class StallingSource : public ByteSource {
 public:
  explicit StallingSource(std::string stream) : stream_(std::move(stream)) {}
  long Read(char* buffer, size_t size) override {
    if (rest_.empty()) {
      drained.Open();
      release.WaitLimited();
      return 0;
    }
    const size_t n = std::min(size, rest_.size());
    std::copy_n(rest_.data(), n, buffer);
    rest_.remove_prefix(n);
    return static_cast<long>(n);
  }
  runtime_test::Gate drained;  // everything has been read
  runtime_test::Gate release;

 private:
  std::string stream_;
  std::string_view rest_ = stream_;
};

TEST(ConnectionTest, StoredDefinitionsHoldNoneOfThePoolWhileTheirValueIsAwaited) {
  ServiceTable services;
  ASSERT_TRUE(RegisterFunctionService(Handler(), &services).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string stream;
  host.Append(Request{"Function.Ping", 1}, &stream);  // served first: no time limit after it
  host.Append(PingRequest{}, &stream);
  for (int64_t id = 200; id < 203; ++id) {
    stream += runtime_test::StructDefinition(id, std::string(1000, 'n'), {});
  }
  // Each definition's message is larger than the allowance: the pool's.
  ReadBudget budget(/*shared_bytes=*/100000, /*allowance_bytes=*/100, /*share_bytes=*/100000);
  StallingSource source(stream);
  auto sink = std::make_shared<RecordingSink>();
  ConnectionLimits limits;
  limits.budget = &budget;
  std::thread serving([&] {
    ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>(), {}, limits);
  });
  ASSERT_TRUE(source.drained.WaitLimited());
  EXPECT_EQ(budget.shared_in_use(), 0u);
  source.release.Open();
  serving.join();
  EXPECT_NE(sink->written, "");  // the Ping was answered
}

// A method whose reply is over the message limit.
class HugeReplyMethod : public Method {
 public:
  std::unique_ptr<MethodCall> NewCall() const override { return std::make_unique<Call>(); }

 private:
  class Call : public MethodCall {
   public:
    common::Status ReadArgument(WireReader* reader) override {
      PingRequest ignored;
      return reader->Read(&ignored);
    }
    void Run() override {}
    void AppendReply(WireWriter* writer, std::string* out) const override {
      InvokeResponse reply;
      reply.Payload.assign(kMaxMessageBytes + 1, 'x');
      writer->Append(reply, out);
    }
  };
};

TEST(ConnectionTest, TheLogLineOfAFailedEncodingShowsThePeersNameOnOneLine) {
  const std::string method = "Huge\n2030/01/01 00:00:00 forged" + std::string(10000, 'n');
  ServiceTable services;
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods;
  methods[method] = std::make_unique<HugeReplyMethod>();
  ASSERT_TRUE(services.Register("Test", std::move(methods)).ok());
  WireWriter host(std::make_shared<TypeRegistry>());
  std::string stream;
  host.Append(Request{"Test." + method, 1}, &stream);
  host.Append(PingRequest{}, &stream);
  StringSource source(stream);
  auto sink = std::make_shared<RecordingSink>();
  testing::internal::CaptureStderr();
  ServeConnection(&source, sink, services, std::make_shared<TypeRegistry>());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sink->closed);
  ASSERT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("rpc: encoding the reply record of Test.Huge\\n2030/01/01"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("more bytes)"), std::string::npos);
  EXPECT_LT(errors.size(), 8192u);
}

}  // namespace
}  // namespace runtime
