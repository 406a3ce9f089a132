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
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/definitions.h"
#include "runtime/codec/reader.h"
#include "runtime/codec/writer.h"
#include "tests/e2e/fault_harness.h"
#include "tests/runtime/codec/unreadable_streams.h"

namespace e2e {
namespace {

using runtime::PingRequest;
using runtime::PingResponse;
using runtime::Request;
using runtime::Response;
using runtime_test::BodyCase;
using runtime_test::HeaderCase;

// How long the rule may take to answer or close. The rule decides in well
// under a millisecond; a rule that waits for more input fails here.
constexpr std::chrono::seconds kReadLimit{2};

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
  for (const HeaderCase& c : runtime_test::UnreadableHeaders()) {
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
  for (const BodyCase& c : runtime_test::UnreadableBodies()) {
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
    ExpectRawPingAnswered(&host, &host_side, ++seq);

    ExpectPingOnAFreshConnection(rule_.get());
  }
}

// Definitions are budgeted by what they cost in memory, not by their bytes
// on the wire: struct definitions of nameless fields, three bytes a field in
// the message and dozens once stored, are refused long before their messages
// add up to the budget, and the connection goes on.
TEST_F(RpcReaderFaultTest, DefinitionsAreBudgetedByTheirDecodedSize) {
  int fd = rule_->ConnectRaw(kReadLimit);
  ASSERT_GE(fd, 0);
  runtime::RpcClient host_side(fd, std::make_shared<runtime::TypeRegistry>());
  runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());
  std::string bytes;
  host.Append(Request{"Function.Invoke", 1}, &bytes);
  runtime::Definition stored;
  stored.fields.assign(2000, runtime::FieldType{"", 6});
  const size_t each = runtime::DecodedBytes(stored);
  const size_t fit = runtime::kMaxDefinitionBytes / each;
  // What is left after `fit` of them is more than the header's definition
  // takes, so the one after them is the first refused.
  ASSERT_GT(runtime::kMaxDefinitionBytes - fit * each, 4096u);
  for (size_t i = 0; i <= fit; ++i) {
    bytes += runtime_test::StructDefinition(100 + static_cast<int64_t>(i), "", stored.fields);
  }
  ASSERT_LT(bytes.size(), runtime::kMaxDefinitionBytes / 4);
  ASSERT_TRUE(host_side.SendRaw(bytes).ok());

  Response header;
  common::Status status = host_side.ReceiveHeader(&header);
  ASSERT_TRUE(status.ok()) << "no answer within the read limit: " << status.message();
  EXPECT_EQ(header.Seq, 1u);
  EXPECT_NE(
      header.Error.find("type definitions exceed " + std::to_string(runtime::kMaxDefinitionBytes) +
                        " bytes on this connection"),
      std::string::npos)
      << header.Error;
  runtime::EmptyReply empty;
  ASSERT_TRUE(host_side.ReceiveReply(&empty).ok());

  ExpectRawPingAnswered(&host, &host_side, 2);
}

}  // namespace
}  // namespace e2e
