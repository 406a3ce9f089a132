// Serving one connection under the bounds on what a peer can make it hold:
// a call or a read that runs out of memory, definitions that wait for their
// value, and the log line of a reply that cannot be encoded.
#include "runtime/rpc/connection.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/codec/messages.h"
#include "runtime/codec/stream.h"
#include "runtime/codec/writer.h"
#include "runtime/rpc/call_turns.h"
#include "runtime/rpc/read_budget.h"
#include "runtime/rpc/service.h"
#include "runtime/rpc/worker_threads.h"
#include "runtime/server.h"
#include "tests/runtime/codec/wire_bytes.h"
#include "tests/runtime/test_handlers.h"

namespace runtime {
namespace {

// A call that takes a Ping's argument (and ignores it).
class PingArgumentCall : public MethodCall {
 public:
  common::Status ReadArgument(WireReader* reader) override {
    PingRequest ignored;
    return reader->Read(&ignored);
  }
};

// A method whose calls throw std::bad_alloc, as a call that runs out of
// memory would.
class ExhaustingMethod : public Method {
 public:
  std::unique_ptr<MethodCall> NewCall() const override { return std::make_unique<Call>(); }
  CallMode Mode() const override { return CallMode::kSerial; }

 private:
  class Call : public PingArgumentCall {
   public:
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
  class Call : public PingArgumentCall {
   public:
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
