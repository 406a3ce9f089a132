// Streams that make a request unreadable partway, against the real
// executable on raw sockets, each with nothing sent after it: a bad
// definition, a message without a type id, counts, lengths and field deltas
// that run past their message, undefined type ids. The rule must decide at
// the point where the fault is: a header that cannot be read closes the
// connection without a reply; a body that cannot be read is answered with
// an error response at once, and the next message is the next call's
// header. Never may it wait for more input, which a host that sends nothing
// more would wait on forever.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "runtime/wire_writer.h"
#include "tests/e2e/fault_harness.h"
#include "tests/runtime/wire_bytes.h"

namespace e2e {
namespace {

using runtime::PingRequest;
using runtime::PingResponse;
using runtime::Request;
using runtime::Response;
using runtime_test::Bytes;
using runtime_test::SliceDefinition;
using runtime_test::StructDefinition;
using runtime_test::ValueMessage;

// How long the rule may take to answer or close. The rule decides in well
// under a millisecond; a rule that waits for more input fails here.
constexpr std::chrono::seconds kReadLimit{2};

// `definition` (one message) with one more byte after its wireType.
std::string WithStrayByte(const std::string& definition) {
  std::string body = definition.substr(1);  // the definitions here are under 128 bytes
  body.push_back('\x07');
  std::string message;
  runtime::AppendMessage(body, &message);
  return message;
}

// The host's definition of its request header, as a host sends it first.
std::string RequestDefinition(int64_t id) {
  return StructDefinition(id, "Request", {{"ServiceMethod", 6}, {"Seq", 3}});
}

struct HeaderCase {
  const char* name;
  std::string stream;
};

// Streams whose first header cannot be read.
std::vector<HeaderCase> HeaderCases() {
  return {
      {"definition of predefined id 3", StructDefinition(3, "Request", {{"ServiceMethod", 6}})},
      {"definition of predefined id 20", StructDefinition(20, "Request", {})},
      {"definition of id 63", StructDefinition(63, "Request", {})},
      {"second definition of the header's id", RequestDefinition(65) + RequestDefinition(65)},
      {"bytes left after the wireType", WithStrayByte(RequestDefinition(65))},
      {"definition describing no kind of type", Bytes("03 FF 81 00")},
      {"empty message", Bytes("00")},
      {"four empty messages", Bytes("00 00 00 00")},
      {"empty message after the header's definition", RequestDefinition(65) + Bytes("00")},
      {"value of an undefined type id", ValueMessage(70, Bytes("01 01 \"x\" 00"))},
      {"field delta past the last field",
       RequestDefinition(65) + ValueMessage(65, Bytes("03 05 00"))},
      {"method name longer than its message",
       RequestDefinition(65) + ValueMessage(65, Bytes("01 7F \"Function.Ping\" 00"))},
      {"field of an undefined type",
       StructDefinition(65, "Request", {{"ServiceMethod", 90}}) + ValueMessage(65, Bytes("01 00 00"))},
  };
}

struct BodyCase {
  const char* name;
  const char* method;
  std::string body;
  const char* error;  // part of the response's error text
};

// Bodies that cannot be read, after a header that can (type 65 is the
// header's type on the connection; the bodies use ids from 100 on).
std::vector<BodyCase> BodyCases() {
  const std::string payload_record = StructDefinition(100, "InvokeRequest", {{"Payload", 5}});
  return {
      {"definition of predefined id 20", "Function.Invoke", StructDefinition(20, "A", {}),
       "type id 20 cannot be defined on the stream"},
      {"definition of predefined id 3", "Function.Invoke", StructDefinition(3, "A", {}),
       "type id 3 cannot be defined on the stream"},
      {"second definition of the header's id", "Function.Invoke", RequestDefinition(65),
       "duplicate definition of type id 65"},
      {"second definition within the body", "Function.Invoke", payload_record + payload_record,
       "duplicate definition of type id 100"},
      {"bytes left after the wireType", "Function.Invoke", WithStrayByte(payload_record),
       "type definition does not fill its message"},
      {"definition describing no kind of type", "Function.Invoke", Bytes("03 FF C7 00"),
       "exactly one kind of type"},
      {"empty message", "Function.Invoke", Bytes("00"), "empty message"},
      {"empty message after a definition", "Function.Invoke", payload_record + Bytes("00"),
       "empty message"},
      {"value of an undefined type id", "Function.Invoke", ValueMessage(120, Bytes("00")),
       "unknown type id 120"},
      {"field of an undefined type", "Function.Invoke",
       StructDefinition(100, "InvokeRequest", {{"Deadline", 90}}) +
           ValueMessage(100, Bytes("01 00 00")),
       "unknown type id 90"},
      {"field delta past the last field", "Function.Invoke",
       payload_record + ValueMessage(100, Bytes("02 00 00")), "field delta 2 runs past the last field"},
      {"payload longer than its message", "Function.Invoke",
       payload_record + ValueMessage(100, Bytes("01 7F \"{}\" 00")),
       "runs past the end of the message"},
      {"list count past the end of the message", "Function.Invoke",
       StructDefinition(100, "InvokeRequest", {{"Payload", 5}, {"Extra", 101}}) +
           SliceDefinition(101, 6) + ValueMessage(100, Bytes("02 FE 10 00 00")),
       "runs past the end of the message"},
      // The body of a call that cannot be found is read and discarded; a
      // failure there ends it just as early.
      {"bad definition in the body of an unknown method", "Function.Nope",
       StructDefinition(20, "A", {}), "rpc: can't find method Function.Nope"},
      {"empty message as the body of an unknown method", "Function.Nope", Bytes("00"),
       "rpc: can't find method Function.Nope"},
  };
}

// Reads until the rule ends the connection; false when the read limit ran
// out first (the rule neither answered nor closed).
bool ReadToEnd(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;  // a reset also ends it
    out->append(buffer, static_cast<size_t>(n));
  }
}

void ExpectPingOnAFreshConnection(RuleProcess* rule) {
  auto fresh = rule->Connect(kReadLimit);
  ASSERT_TRUE(fresh);
  ExpectPingAnswered(fresh.get());
}

class RpcReaderFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rule_ = RuleProcess::Start(dir_.path(), {});
    ASSERT_TRUE(rule_);
  }
  void TearDown() override {
    if (!rule_) return;
    std::string how;
    EXPECT_TRUE(rule_->process().Alive(&how)) << how << "\n" << rule_->Errors();
    EXPECT_EQ(rule_->Errors(), "");
  }

  TempDir dir_;
  std::unique_ptr<RuleProcess> rule_;
};

TEST_F(RpcReaderFaultTest, UnreadableHeaderClosesTheConnectionAtOnceWithoutAReply) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    int fd = rule_->ConnectRaw(kReadLimit);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.stream));
    std::string said;
    EXPECT_TRUE(ReadToEnd(fd, &said)) << "the rule kept the connection open, waiting";
    EXPECT_EQ(said, "");
    ::close(fd);
    ExpectPingOnAFreshConnection(rule_.get());
  }
}

TEST_F(RpcReaderFaultTest, UnreadableBodyIsAnsweredAtOnceAndTheNextMessageIsTheNextHeader) {
  uint64_t seq = 0;
  for (const BodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.name);
    int fd = rule_->ConnectRaw(kReadLimit);
    ASSERT_GE(fd, 0);
    runtime::RpcClient host_side(fd, std::make_shared<runtime::TypeRegistry>());
    runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());  // defines Request as 65
    std::string bytes;
    host.Append(Request{c.method, ++seq}, &bytes);
    ASSERT_TRUE(host_side.SendRaw(bytes + c.body).ok());

    // Answered with nothing sent after the body.
    Response header;
    common::Status status = host_side.ReceiveHeader(&header);
    ASSERT_TRUE(status.ok()) << "no answer within the read limit: " << status.message();
    EXPECT_EQ(header.ServiceMethod, c.method);
    EXPECT_EQ(header.Seq, seq);
    EXPECT_NE(header.Error.find(c.error), std::string::npos) << header.Error;
    runtime::EmptyReply empty;
    ASSERT_TRUE(host_side.ReceiveReply(&empty).ok());

    // The next call on the connection is read from the next message.
    std::string ping;
    host.Append(Request{"Function.Ping", ++seq}, &ping);
    host.Append(PingRequest{}, &ping);
    ASSERT_TRUE(host_side.SendRaw(ping).ok());
    Response ping_header;
    status = host_side.ReceiveHeader(&ping_header);
    ASSERT_TRUE(status.ok()) << "the Ping after it got no answer: " << status.message();
    EXPECT_EQ(ping_header.Seq, seq);
    EXPECT_EQ(ping_header.Error, "");
    PingResponse pong;
    EXPECT_TRUE(host_side.ReceiveReply(&pong).ok());

    ExpectPingOnAFreshConnection(rule_.get());
  }
}

}  // namespace
}  // namespace e2e
