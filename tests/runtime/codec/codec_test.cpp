// The RPC record encoding: integer codecs, message framing, type ids,
// definitions, and decoding by field name, including hostile input.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/codec/integer.h"
#include "runtime/codec/messages.h"
#include "runtime/codec/reader.h"
#include "runtime/codec/stream.h"
#include "runtime/codec/type_registry.h"
#include "runtime/codec/writer.h"
#include "tests/runtime/codec/wire_bytes.h"

namespace runtime {
namespace {

using runtime_test::Bytes;
using runtime_test::Hex;
using runtime_test::kFirstNullInvokeResponse;
using runtime_test::SignedAt;
using runtime_test::SliceDefinition;
using runtime_test::StructDefinition;
using runtime_test::TextAt;
using runtime_test::ValueMessage;

// Exercises the record encoding from the bottom up: integers, then length-prefixed messages, type
// ids, the writer's definitions, and finally whole values read back. A stream is a run of
// messages, each a length and a body that opens with a signed type id; a negative id defines a
// type and a positive one carries a value. WireWriter sends definitions ahead of the first value
// that needs them, and WireReader keeps them for later values, so tests that read several values
// depend on one reader seeing the stream in order. Later tests feed hand-made, oversized and
// random streams to check that reading ends in a clear failure.
TEST(WireIntegerTest, UnsignedExamples) {
  struct Case {
    uint64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},           {127, "7F"},
      {128, "FF 80"},      {256, "FE 01 00"},
      {65535, "FE FF FF"}, {std::numeric_limits<uint64_t>::max(), "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUnsigned(c.value, &out);
    EXPECT_EQ(Hex(out), Hex(Bytes(c.bytes))) << c.value;
    WireCursor cursor(out);
    // Starts at 1 because the first case expects 0: a read that left the variable alone would
    // otherwise pass.
    uint64_t back = 1;
    ASSERT_TRUE(cursor.ReadUnsigned(&back).ok());
    EXPECT_EQ(back, c.value);
    EXPECT_TRUE(cursor.at_end());
  }
}

// The sign sits in the lowest bit: n becomes 2n when it is not negative, and 2(-n - 1) + 1 when it
// is. So 64 gives 128, FF 80, while -64 gives 2 * 63 + 1 = 127 and still fits the single byte 7F.
// The minimum maps to all ones, with no overflow from negating it.
TEST(WireIntegerTest, SignedExamples) {
  struct Case {
    int64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {1, "02"},
      {-1, "01"},
      {-64, "7F"},
      {64, "FF 80"},
      {-65, "FF 81"},
      {std::numeric_limits<int64_t>::max(), "F8 FF FF FF FF FF FF FF FE"},
      {std::numeric_limits<int64_t>::min(), "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendSigned(c.value, &out);
    EXPECT_EQ(Hex(out), Hex(Bytes(c.bytes))) << c.value;
    WireCursor cursor(out);
    int64_t back = 1;
    ASSERT_TRUE(cursor.ReadSigned(&back).ok());
    EXPECT_EQ(back, c.value);
  }
}

// A first byte of 80 or more is a negated byte count: FE announces two bytes and F8 eight, the
// most a 64-bit value can need. F7 announces nine and 80 announces 128, so both are refused
// whatever follows. Padding is accepted on reading, although the writer produces the shortest
// form.
TEST(WireIntegerTest, ReaderAcceptsLeadingZerosAndRefusesLongCounts) {
  struct Case {
    const char* bytes;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"FE 00 05", true, 5},
      {"F8 00 00 00 00 00 00 00 01", true, 1},
      {"F7 00 00 00 00 00 00 00 00 01", false, 0},  // nine bytes announced
      {"80", false, 0},
      {"FE 01", false, 0},  // cut short
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::string bytes = Bytes(c.bytes);
    WireCursor cursor(bytes);
    uint64_t value = 0;
    common::Status status = cursor.ReadUnsigned(&value);
    EXPECT_EQ(status.ok(), c.ok) << c.bytes << ": " << status.message();
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.bytes;
    }
  }
}

TEST(WireIntegerTest, LengthsMayNotRunPastTheMessage) {
  // The length says five bytes, but only three follow it.
  std::string bytes = Bytes("05 \"abc\"");
  WireCursor cursor(bytes);
  std::string text;
  EXPECT_FALSE(cursor.ReadBytes(&text).ok());
}

// An empty stream ends cleanly, while one that stops within a length or a body is a wire error. FB
// 02 00 00 00 00 is 2 * 2^32 = 8589934592, and FC 01 00 00 01 is 16777217, one byte above the
// limit. Neither body is present, so the length alone has to trigger the refusal.
TEST(MessageReaderTest, FramingFailures) {
  struct Case {
    std::string stream;
    const char* kind;
    const char* message_part;
  } cases[] = {
      {"", kEndOfStream, "end of stream"},
      {Bytes("03 01 02"), kWireError, "inside a message"},
      {Bytes("FE 01"), kWireError, "inside a message"},
      {Bytes("F7 00 00 00 00 00 00 00 00 01"), kWireError, "more than 8 bytes"},
      {Bytes("FB 02 00 00 00 00"), kWireError, "bad message length 8589934592"},
      {Bytes("FC 01 00 00 01"), kWireError, "exceeds the limit of 16777216 bytes"},
  };
  for (const Case& c : cases) {
    StringSource source(c.stream);
    MessageReader reader(&source);
    std::string body;
    common::Status status = reader.Next(&body);
    EXPECT_EQ(status.kind(), c.kind) << Hex(c.stream);
    EXPECT_NE(status.message().find(c.message_part), std::string::npos) << status.message();
    // The stream has lost its framing: the failure stays.
    EXPECT_EQ(reader.Next(&body).message(), status.message());
  }
}

// Next replaces the body instead of appending to it. A message of length zero is a success with an
// empty body, so callers must tell the end of the stream by the status kind and not by an empty
// body.
TEST(MessageReaderTest, ReadsConsecutiveMessagesAcrossBufferRefills) {
  std::string stream;
  std::string big(10000, 'x');
  AppendMessage("a", &stream);
  AppendMessage(big, &stream);
  AppendMessage("", &stream);
  StringSource source(stream);
  MessageReader reader(&source);
  std::string body;
  ASSERT_TRUE(reader.Next(&body).ok());
  EXPECT_EQ(body, "a");
  ASSERT_TRUE(reader.Next(&body).ok());
  EXPECT_EQ(body, big);
  ASSERT_TRUE(reader.Next(&body).ok());
  EXPECT_EQ(body, "");
  EXPECT_EQ(reader.Next(&body).kind(), kEndOfStream);
}

// A record takes its id before the records its fields need, and a list takes its id after its
// element, hence 68 for the frame and 69 for the list of frames. Ids depend on which record is
// asked for first: InvokeResponse is 66 in one registry and 67 in the other. Asking again returns
// the id already given.
TEST(TypeRegistryTest, IdsFollowFirstNeedStructFirstThenFieldsDepthFirst) {
  TypeRegistry invoke_first;
  EXPECT_EQ(invoke_first.RecordId(Response::WireRecord()), 65);
  EXPECT_EQ(invoke_first.RecordId(InvokeResponse::WireRecord()), 66);
  EXPECT_EQ(invoke_first.RecordId(InvokeResponse_Error::WireRecord()), 67);
  EXPECT_EQ(invoke_first.RecordId(InvokeResponse_Error_StackFrame::WireRecord()), 68);
  EXPECT_EQ(invoke_first.ListId(InvokeResponse_Error_StackFrame::WireRecord()), 69);

  TypeRegistry ping_first;
  EXPECT_EQ(ping_first.RecordId(Response::WireRecord()), 65);
  EXPECT_EQ(ping_first.RecordId(PingResponse::WireRecord()), 66);
  EXPECT_EQ(ping_first.RecordId(InvokeResponse::WireRecord()), 67);
  EXPECT_EQ(ping_first.RecordId(Response::WireRecord()), 65);
}

// The type ids of the messages of a stream, definitions negative.
std::vector<int64_t> MessageIds(const std::string& stream) {
  StringSource source(stream);
  MessageReader reader(&source);
  std::vector<int64_t> ids;
  std::string body;
  // Stops at the first failure of any kind, so a broken stream shows up as a shorter list of ids.
  while (reader.Next(&body).ok()) {
    WireCursor cursor(body);
    int64_t id = 0;
    EXPECT_TRUE(cursor.ReadSigned(&id).ok());
    ids.push_back(id);
  }
  return ids;
}

TEST(WireWriterTest, DefinitionsGoOncePerConnectionListBeforeElement) {
  auto registry = std::make_shared<TypeRegistry>();
  registry->RecordId(Response::WireRecord());  // 65, as on a live connection
  WireWriter writer(registry);
  std::string first;
  writer.Append(InvokeResponse{"null", std::nullopt}, &first);
  // The list, 69, is defined before its element, 68, although its id is the higher one, so a
  // reader must accept a definition that names an id it has not met yet. The crash record's types
  // are defined even though this response has no Error.
  EXPECT_EQ(MessageIds(first), (std::vector<int64_t>{-66, -67, -69, -68, 66}));
  // The last message has a body of 9 bytes: FF 84 is 132, the signed form of id 66, then a field
  // delta of 1, the length 4, "null", and the 00 that ends the record.
  EXPECT_EQ(Hex(first.substr(first.size() - 10)), Hex(Bytes("09 FF 84 01 04 \"null\" 00")));

  std::string second;
  writer.Append(InvokeResponse{"null", std::nullopt}, &second);
  // The writer remembers what it has sent, so the second value goes out alone.
  EXPECT_EQ(MessageIds(second), (std::vector<int64_t>{66}));

  // Another connection sends the definitions again, under the same ids.
  WireWriter other(registry);
  std::string third;
  other.Append(InvokeResponse{}, &third);
  EXPECT_EQ(MessageIds(third), (std::vector<int64_t>{-66, -67, -69, -68, 66}));
}

// The two registrations before the writer matter: they give InvokeResponse the id 67, and the
// expected bytes contain the ids. Dropping or reordering them changes the output.
TEST(WireWriterTest, InvokeResponseDefinitionsBytes) {
  auto registry = std::make_shared<TypeRegistry>();
  registry->RecordId(Response::WireRecord());
  registry->RecordId(PingResponse::WireRecord());
  WireWriter writer(registry);
  std::string out;
  writer.Append(InvokeResponse{"null", std::nullopt}, &out);
  std::string expected = Bytes(kFirstNullInvokeResponse);
  EXPECT_EQ(Hex(out), Hex(expected));
}

// The second Append writes only a value, so the second Read succeeds only if the reader has kept
// the definitions from the first. The reader shares no registry with the writer; what it knows of
// the sent types comes from the stream.
TEST(WireRoundTripTest, InvokeResponseWithCrashRecord) {
  auto registry = std::make_shared<TypeRegistry>();
  WireWriter writer(registry);
  InvokeResponse sent;
  sent.Error.emplace();
  sent.Error->Message = "boom";
  sent.Error->Type = "Failure";
  sent.Error->ShouldExit = true;
  sent.Error->StackTrace = {
      {"runtime/invoke.cpp", 42, "Invoke"}, {"", -1, ""}, {"a/b.cpp", 0, "x"}};
  std::string stream;
  writer.Append(sent, &stream);
  writer.Append(sent, &stream);
  StringSource source(stream);
  WireReader reader(&source);
  for (int i = 0; i < 2; ++i) {
    // Made anew on each pass, so fields left from the first value cannot make the second one look
    // right.
    InvokeResponse received;
    ASSERT_TRUE(reader.Read(&received).ok());
    ASSERT_TRUE(received.Error.has_value());
    EXPECT_EQ(received.Error->Message, "boom");
    EXPECT_EQ(received.Error->Type, "Failure");
    EXPECT_TRUE(received.Error->ShouldExit);
    ASSERT_EQ(received.Error->StackTrace.size(), 3u);
    EXPECT_EQ(received.Error->StackTrace[0].Path, "runtime/invoke.cpp");
    EXPECT_EQ(received.Error->StackTrace[0].Line, 42);
    EXPECT_EQ(received.Error->StackTrace[1].Line, -1);
    EXPECT_EQ(received.Error->StackTrace[2].Label, "x");
    EXPECT_TRUE(received.Payload.empty());
  }
  InvokeResponse none;
  EXPECT_EQ(reader.Read(&none).kind(), kEndOfStream);
}

// One hand-made InvokeRequest stream and what decoding it must give.
struct InvokeRequestCase {
  const char* name;
  std::string stream;
  const char* error;  // empty when the value decodes
  // Null in the cases that expect an error; the test calls it only when the value decodes.
  void (*check)(const InvokeRequest&);
};

// A record value is a run of fields, each led by the distance from the field before it, and a 00
// ends it. The distance is counted in the sent definition's fields, and the names there decide
// which member is filled. Among the ids used in the definitions, 2 is a signed integer, 3
// unsigned, 5 a byte string, 6 text and 8 an interface.
std::vector<InvokeRequestCase> InvokeRequestCases() {
  using runtime::FieldType;
  std::vector<InvokeRequestCase> cases;
  // Extra fields of every kind the executable's record lacks are skipped.
  cases.push_back(
      {"extra fields skipped",
       StructDefinition(65, "InvokeRequest",
                        {{"Payload", 5},
                         {"Extra", 6},
                         {"Ratio", 4},
                         {"List", 66},
                         {"Map", 67},
                         {"Pair", 7},
                         {"Nested", 68},
                         {"RequestId", 6},
                         {"Flag", 1}}) +
           SliceDefinition(66, 2) +
           Bytes("0E FF 85 04 01 02 FF 86 00 01 0C 01 06 00 00") +  // map 67: text -> unsigned
           StructDefinition(68, "Inner", {{"A", 2}, {"B", 6}}) +
           ValueMessage(65, Bytes("01 02 \"{}\" 01 03 \"abc\" 01 FE 40 09 01 03 02 04 06"
                                  " 01 01 01 \"k\" 02 01 02 04 01 01 04 01 01 \"z\" 00"
                                  " 01 04 \"r-17\" 01 01 00")),
       "", [](const InvokeRequest& r) {
         EXPECT_EQ(r.Payload, "{}");
         // RequestId comes after the unknown fields, so it is right only if each of them was
         // skipped by its exact length. The list, for example, is 01 03 02 04 06: delta 1, three
         // elements, then 1, 2 and 3.
         EXPECT_EQ(r.RequestId, "r-17");
       }});
  cases.push_back({"missing TraceId stays empty",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}, {"FunctionName", 6}}) +
                       ValueMessage(65, TextAt(1, "id") + TextAt(1, "fn") + Bytes("00")),
                   "", [](const InvokeRequest& r) {
                     EXPECT_EQ(r.RequestId, "id");
                     EXPECT_EQ(r.FunctionName, "fn");
                     EXPECT_EQ(r.TraceId, "");
                   }});
  // The wire integer is 64 bits wide and the member 32, so 2147483648, one above the largest
  // int32, must be refused and not cut down to a negative number.
  cases.push_back({"MemoryLimitInMb 2^31",
                   StructDefinition(65, "InvokeRequest", {{"MemoryLimitInMb", 2}}) +
                       ValueMessage(65, SignedAt(1, int64_t{1} << 31) + Bytes("00")),
                   "value for \"MemoryLimitInMb\" out of range", nullptr});
  cases.push_back({"TimeLimitInMs below -2^31",
                   StructDefinition(65, "InvokeRequest", {{"TimeLimitInMs", 2}}) +
                       ValueMessage(65, SignedAt(1, -(int64_t{1} << 31) - 1) + Bytes("00")),
                   "value for \"TimeLimitInMs\" out of range", nullptr});
  cases.push_back(
      {"int32 extremes fit",
       StructDefinition(65, "InvokeRequest", {{"MemoryLimitInMb", 2}, {"TimeLimitInMs", 2}}) +
           ValueMessage(65, SignedAt(1, (int64_t{1} << 31) - 1) + SignedAt(1, -(int64_t{1} << 31)) +
                                Bytes("00")),
       "", [](const InvokeRequest& r) {
         EXPECT_EQ(r.MemoryLimitInMb, std::numeric_limits<int32_t>::max());
         EXPECT_EQ(r.TimeLimitInMs, std::numeric_limits<int32_t>::min());
       }});
  // Bytes 01 00 select Deadline and end it at once. That 00 closes only the nested record, so the
  // next delta of 1 counts on from Deadline to RequestId.
  cases.push_back(
      {"Deadline as a nested record without fields",
       StructDefinition(65, "InvokeRequest", {{"Deadline", 66}, {"RequestId", 6}}) +
           StructDefinition(66, "InvokeRequest_Timestamp", {{"Seconds", 2}, {"Nanos", 2}}) +
           ValueMessage(65, Bytes("01 00") + TextAt(1, "x") + Bytes("00")),
       "", [](const InvokeRequest& r) {
         EXPECT_EQ(r.Deadline.Seconds, 0);
         EXPECT_EQ(r.Deadline.Nanos, 0);
         EXPECT_EQ(r.RequestId, "x");
       }});
  // The fields are 01 14 for 10 and 01 01 for -1. Of the two closing zeros, the first ends
  // Deadline and the second ends the request.
  cases.push_back(
      {"Deadline with values",
       StructDefinition(65, "InvokeRequest", {{"Deadline", 66}}) +
           StructDefinition(66, "", {{"Seconds", 2}, {"Nanos", 2}}) +
           ValueMessage(65, Bytes("01") + SignedAt(1, 10) + SignedAt(1, -1) + Bytes("00 00")),
       "", [](const InvokeRequest& r) {
         EXPECT_EQ(r.Deadline.Seconds, 10);
         EXPECT_EQ(r.Deadline.Nanos, -1);
       }});
  // Type 70 refers to 71 before 71 is defined, which is the order the writer itself uses for a
  // list and its element. References can therefore be resolved only once a value is read. The
  // type's name, "T", plays no part in the match.
  cases.push_back({"a definition may name an id defined in the next message",
                   StructDefinition(70, "InvokeRequest", {{"Deadline", 71}}) +
                       StructDefinition(71, "T", {{"Seconds", 2}}) +
                       ValueMessage(70, Bytes("01") + SignedAt(1, 5) + Bytes("00 00")),
                   "", [](const InvokeRequest& r) { EXPECT_EQ(r.Deadline.Seconds, 5); }});
  // A reference may run ahead of its definition, but by the time a value uses the field the type
  // must be known.
  cases.push_back({"field type never defined",
                   StructDefinition(65, "InvokeRequest", {{"Deadline", 90}}) +
                       ValueMessage(65, Bytes("01 00 00")),
                   "unknown type id 90", nullptr});
  cases.push_back(
      {"value of an undefined type", ValueMessage(77, Bytes("00")), "unknown type id 77", nullptr});
  // Text and byte strings have the same form on the wire, a length and then the bytes, so only the
  // comparison of the type ids tells them apart.
  cases.push_back({"text where a byte string belongs",
                   StructDefinition(65, "InvokeRequest", {{"Payload", 6}}) +
                       ValueMessage(65, TextAt(1, "{}") + Bytes("00")),
                   "type mismatch: field \"Payload\" cannot be decoded from text", nullptr});
  // The byte 05 is a valid integer either way, but read as signed it would mean -3, so a mismatch
  // has to fail instead of giving a wrong number.
  cases.push_back(
      {"unsigned where a signed integer belongs",
       StructDefinition(65, "InvokeRequest", {{"MemoryLimitInMb", 3}}) +
           ValueMessage(65, Bytes("01 05 00")),
       "type mismatch: field \"MemoryLimitInMb\" cannot be decoded from unsigned integer",
       nullptr});
  cases.push_back({"list where a record belongs",
                   StructDefinition(65, "InvokeRequest", {{"Deadline", 66}}) +
                       SliceDefinition(66, 2) + ValueMessage(65, Bytes("01 00 00")),
                   "type mismatch: field \"Deadline\" cannot be decoded from type 66", nullptr});
  // A sent type that has fields but shares none with the target is refused even when the value
  // sets nothing; otherwise a wrong type would pass for a request of zero values. The next case
  // shows that a type with no fields at all is accepted.
  cases.push_back(
      {"no field name in common",
       StructDefinition(65, "Other", {{"Unrelated", 6}}) + ValueMessage(65, Bytes("00")),
       "no field of the sent type \"Other\" matches", nullptr});
  cases.push_back({"a record without fields decodes to zero values",
                   StructDefinition(65, "", {}) + ValueMessage(65, Bytes("00")), "",
                   [](const InvokeRequest& r) { EXPECT_EQ(r.Payload, ""); }});
  // Counting starts just before the first field, so a delta of 1 selects the only field and 2 goes
  // past it.
  cases.push_back({"field delta past the last field",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}}) +
                       ValueMessage(65, TextAt(2, "x") + Bytes("00")),
                   "field delta 2 runs past the last field", nullptr});
  // The delta is 2^64 - 1. Adding it to a 64-bit field position could wrap round to a valid one,
  // so it has to be compared with the fields that remain.
  cases.push_back({"huge field delta",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}}) +
                       ValueMessage(65, Bytes("F8 FF FF FF FF FF FF FF FF 00")),
                   "runs past the last field", nullptr});
  // The second definition is identical to the first and is still refused: an id may be defined
  // once per stream.
  cases.push_back({"duplicate definition",
                   StructDefinition(65, "A", {}) + StructDefinition(65, "A", {}) +
                       ValueMessage(65, Bytes("00")),
                   "duplicate definition of type id 65", nullptr});
  // Low ids belong to the predefined kinds. Elsewhere in these tests 63 is refused as well, while
  // 64 is accepted.
  cases.push_back({"definition of a predefined id",
                   StructDefinition(20, "A", {}) + ValueMessage(20, Bytes("00")),
                   "type id 20 cannot be defined", nullptr});
  // The length 0B covers 11 bytes, and FF 81 is id -65. The definition is complete at the last 00,
  // which leaves 07 unread.
  cases.push_back({"definition followed by stray bytes",
                   Bytes("0B FF 81 03 01 01 01 \"A\" 00 00 00 07") + ValueMessage(65, Bytes("00")),
                   "type definition does not fill its message", nullptr});
  cases.push_back(
      {"definition describing nothing", Bytes("03 FF 81 00"), "exactly one kind of type", nullptr});
  // The deltas 2 and 1 fill the second and third fields of the definition, so it describes two
  // kinds of type at once.
  cases.push_back({"definition describing two kinds", Bytes("0B FF 81 02 01 00 00 01 01 00 00 00"),
                   "exactly one kind of type", nullptr});
  // The first 00 ends the record and the second is left over.
  cases.push_back(
      {"value followed by stray bytes",
       StructDefinition(65, "InvokeRequest", {{"RequestId", 6}}) + ValueMessage(65, Bytes("00 00")),
       "value does not fill its message", nullptr});
  // The target has no such field, but skipping a value still means finding its end, so an
  // unsupported kind fails here too.
  cases.push_back({"interface value in an unknown field",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}, {"Any", 8}}) +
                       ValueMessage(65, Bytes("02 00 00")),
                   "interface values are not supported", nullptr});
  // The definition gives the length as 04, the signed form of 2, while the value announces three
  // elements, 1, 2 and 3.
  cases.push_back(
      {"array whose count differs from its length",
       StructDefinition(65, "InvokeRequest", {{"RequestId", 6}, {"Arr", 66}}) +
           Bytes("0E FF 83 01 01 02 FF 84 00 01 04 01 04 00 00") +  // array 66 of int, Len 2
           ValueMessage(65, Bytes("02 03 02 04 06 00")),
       "array of 3 elements, its type says 2", nullptr});
  // FE 10 00 announces 4096 elements with a single byte left in the message. An element takes at
  // least one byte, so the count can be refused without reading or making room for any.
  cases.push_back({"list count larger than the message",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}, {"L", 66}}) +
                       SliceDefinition(66, 2) + ValueMessage(65, Bytes("02 FE 10 00 00")),
                   "runs past the end of the message", nullptr});
  // 7F announces 127 bytes, and only three follow it in the message.
  cases.push_back({"text length larger than the message",
                   StructDefinition(65, "InvokeRequest", {{"RequestId", 6}}) +
                       ValueMessage(65, Bytes("01 7F \"ab\" 00")),
                   "runs past the end of the message", nullptr});
  cases.push_back(
      {"value cut inside a field",
       StructDefinition(65, "InvokeRequest", {{"RequestId", 6}}) + ValueMessage(65, Bytes("01")),
       "unexpected end of message", nullptr});
  // A value that is not a record has a 00 between its type id and its content, here followed by
  // the length 2 and "hi".
  cases.push_back({"top-level value of a predefined kind", ValueMessage(6, Bytes("00 02 \"hi\"")),
                   "a record cannot be decoded from text", nullptr});
  return cases;
}

TEST(WireReaderTest, InvokeRequestCases) {
  for (const InvokeRequestCase& c : InvokeRequestCases()) {
    SCOPED_TRACE(c.name);
    StringSource source(c.stream);
    WireReader reader(&source);
    InvokeRequest request;
    common::Status status = reader.Read(&request);
    if (c.error[0] == '\0') {
      ASSERT_TRUE(status.ok()) << status.message();
      c.check(request);
    } else {
      EXPECT_EQ(status.kind(), kWireError);
      EXPECT_NE(status.message().find(c.error), std::string::npos) << status.message();
      // Range failures must match as a whole message, with nothing added around it; the other
      // cases look only for the part that matters.
      if (std::string(c.error).rfind("value for", 0) == 0) {
        EXPECT_EQ(status.message(), c.error);
      }
    }
  }
}

TEST(WireReaderTest, SkipReadsAnyValueAndKeepsItsDefinitions) {
  std::string stream =
      StructDefinition(65, "Body", {{"A", 6}, {"B", 66}}) + SliceDefinition(66, 2) +
      ValueMessage(65, Bytes("01 01 \"x\" 01 02 02 04 00")) +
      ValueMessage(6, Bytes("00 03 \"abc\"")) +  // a text at the top: 0 byte, then the value
      ValueMessage(66, Bytes("00 01 08")) +      // a list at the top
      ValueMessage(65, Bytes("00"));             // uses the stored definition
  StringSource source(stream);
  WireReader reader(&source);
  // The stream has six messages but four values: a Skip reads through the definitions on its way
  // and stores them, which the last value relies on.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(reader.Skip().ok()) << i;
  EXPECT_EQ(reader.Skip().kind(), kEndOfStream);
}

// A failure found while reading the messages before a value ends that value
// at once: the reader takes nothing more from the stream, so what follows is
// read as the next value (the next call's header, on a connection).
TEST(WireReaderTest, FailuresBeforeTheValueEndItAtOnce) {
  struct Case {
    const char* name;
    std::string stream;
    const char* error;
  } cases[] = {
      {"definition of a predefined id", StructDefinition(20, "A", {}),
       "type id 20 cannot be defined"},
      {"definition of id 3", StructDefinition(3, "A", {}), "type id 3 cannot be defined"},
      {"definition of id 63", StructDefinition(63, "A", {}), "type id 63 cannot be defined"},
      {"duplicate definition", StructDefinition(100, "A", {}) + StructDefinition(100, "A", {}),
       "duplicate definition of type id 100"},
      {"bytes left after the wireType", Bytes("0B FF 81 03 01 01 01 \"A\" 00 00 00 07"),
       "type definition does not fill its message"},
      {"definition describing nothing", Bytes("03 FF 81 00"), "exactly one kind of type"},
      {"definition cut inside its wireType", Bytes("04 FF 81 03 01"), "unexpected end of message"},
      {"definition id beyond 32 bits", Bytes("06 FB 01 00 00 00 01"), "out of range"},
      {"empty message", Bytes("00"), "empty message"},
      {"four empty messages", Bytes("00 00 00 00"), "empty message"},
      {"type id cut inside its count", Bytes("01 FE"), "unexpected end of message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failing part, then a whole request header of the host.
    std::string next;
    // A fresh registry gives Request the id 65, so this header opens with a definition of 65. The
    // failing parts that define 65 must therefore leave nothing stored, or the header would count
    // as a duplicate. The duplicate case uses 100 because its first definition is valid and stays.
    WireWriter host(std::make_shared<TypeRegistry>());
    host.Append(Request{"Function.Ping", 9}, &next);
    const std::string stream = c.stream + next;
    // Skip and Read have to fail at the same point, since the header that follows is read with the
    // same reader either way.
    for (bool skip : {false, true}) {
      StringSource source(stream);
      WireReader reader(&source);
      InvokeRequest request;
      common::Status status = skip ? reader.Skip() : reader.Read(&request);
      EXPECT_EQ(status.kind(), kWireError);
      EXPECT_NE(status.message().find(c.error), std::string::npos) << status.message();
      if (std::string(c.name) == "four empty messages") continue;  // three are left
      Request header;
      common::Status after = reader.Read(&header);
      ASSERT_TRUE(after.ok()) << after.message();
      EXPECT_EQ(header.ServiceMethod, "Function.Ping");
      EXPECT_EQ(header.Seq, 9u);
    }
  }
}

// The definition budget counts what definitions cost in memory: field lists
// of nameless fields take three bytes a field on the wire and far more once
// stored, so they reach the budget long before their messages would.
TEST(WireReaderTest, DefinitionBudgetCountsDecodedSize) {
  std::vector<runtime::FieldType> fields(2000, runtime::FieldType{"", kTextTypeId});
  const std::string one = StructDefinition(64, "", fields);
  // 2000 fields at three bytes each come to about 6000 bytes, plus a small frame.
  ASSERT_LT(one.size(), 7000u);
  Definition stored;
  stored.fields = fields;
  // The expected charge for one definition, worked out from a copy built here with the same
  // fields.
  const size_t each = DecodedBytes(stored);
  EXPECT_GE(each, 2000 * sizeof(runtime::FieldType));
  const size_t fit = kMaxDefinitionBytes / each;
  std::string stream;
  // Runs fit + 1 times, and the extra definition is the one that breaks the budget. If the budget
  // held 10.4 definitions, fit would be 10 and eleven would be sent.
  for (size_t i = 0; i <= fit; ++i) stream += StructDefinition(64 + i, "", fields);
  EXPECT_LT(stream.size(), kMaxDefinitionBytes / 4);  // far below the budget on the wire
  stream += ValueMessage(64, Bytes("00"));
  StringSource source(stream);
  WireReader reader(&source);
  common::Status status = reader.Skip();
  EXPECT_NE(status.message().find("type definitions exceed"), std::string::npos)
      << status.message();

  // The host's own definitions take a small part of the budget.
  std::string host_stream;
  WireWriter host(std::make_shared<TypeRegistry>());
  host.Append(Request{"Function.Invoke", 1}, &host_stream);
  // Even an empty request brings the definitions of its whole type, and those are what count
  // against the budget.
  host.Append(InvokeRequest{}, &host_stream);
  StringSource host_source(host_stream);
  WireReader host_reader(&host_source);
  Request header;
  InvokeRequest request;
  EXPECT_TRUE(host_reader.Read(&header).ok());
  EXPECT_TRUE(host_reader.Read(&request).ok());
}

// What a stored definition is charged is what it takes from the allocator:
// a name of 16 bytes or more has a block of its own, and blocks are rounded.
TEST(WireReaderTest, DecodedBytesCountsTheBlocksAsAllocated) {
  // The figures fit n + 8 rounded up to a multiple of 16, with a minimum of 32: 25 gives 33 and so
  // 48, and 1000 gives exactly 1008. Zero bytes need no block.
  EXPECT_EQ(AllocatedBytes(0), 0u);
  EXPECT_EQ(AllocatedBytes(1), 32u);
  EXPECT_EQ(AllocatedBytes(25), 48u);
  EXPECT_EQ(AllocatedBytes(1000), 1008u);
  Definition short_names, long_names;
  short_names.fields.assign(100, runtime::FieldType{"short", kTextTypeId});
  long_names.fields.assign(100, runtime::FieldType{std::string(24, 'n'), kTextTypeId});
  // A name of 24 characters needs 25 bytes with its terminator, so a block of 48, while "short"
  // fits inside the string object. The field lists are equally long and cancel out, leaving 100 *
  // 48 = 4800.
  EXPECT_EQ(DecodedBytes(long_names) - DecodedBytes(short_names), 100 * AllocatedBytes(25));
  EXPECT_GE(DecodedBytes(short_names), AllocatedBytes(100 * sizeof(runtime::FieldType)));
  // Spare capacity of a decoded field list is trimmed before it is stored.
  WireType wire;
  wire.StructT.emplace();
  // Room for 1000 fields with one in use; if it were kept, a small definition could hold far more
  // memory than its content needs.
  wire.StructT->Field.reserve(1000);
  wire.StructT->Field.push_back({"A", kTextTypeId});
  common::Result<Definition> stored = DefinitionFromWire(std::move(wire));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->fields.capacity(), 1u);
}

// A local record that holds records of its own type.
struct Node {
  std::vector<Node> Children;
  // The type is built once, on the first call. Describing Children must not call WireRecord during
  // that build, because entering the initialization of a static local again from within itself is
  // undefined.
  static const RecordType& WireRecord() {
    static const RecordType type =
        MakeRecordType<Node>("Node", {WireField<&Node::Children>("Children")});
    return type;
  }
};

TEST(WireReaderTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Type 65 holds a list of its own type; the value nests 100000 levels.
  std::string value;
  // Each pair selects Children with a delta of 1 and announces one element, which opens the next
  // level.
  for (int i = 0; i < 100000; ++i) value += Bytes("01 01");
  // One 00 for each nested record and one for the outermost. The message is about 300000 bytes,
  // well under the size limit, so it is the depth check that has to stop it.
  value += std::string(100001, '\0');
  // Skipping goes down through the levels as decoding does, so both need the limit.
  for (bool skip : {false, true}) {
    std::string stream = StructDefinition(65, "Loop", {{"Children", 66}}) +
                         SliceDefinition(66, 65) + ValueMessage(65, value);
    StringSource source(stream);
    WireReader reader(&source);
    Node node;
    common::Status status = skip ? reader.Skip() : reader.Read(&node);
    EXPECT_NE(status.message().find("nested more than 64 levels"), std::string::npos)
        << status.message();
  }
}

TEST(WireReaderTest, DefinitionMemoryIsBounded) {
  std::string stream;
  // The wire bytes alone pass the budget here, unlike in the test of the decoded size. No value
  // follows the definitions, so without a budget the Skip would report the end of the stream
  // instead.
  for (int64_t id = 64; stream.size() <= kMaxDefinitionBytes + 100000; ++id) {
    stream += StructDefinition(id, std::string(200, 'n'), {{"A", 6}});
  }
  StringSource source(stream);
  WireReader reader(&source);
  common::Status status = reader.Skip();
  EXPECT_NE(status.message().find("type definitions exceed"), std::string::npos)
      << status.message();
}

// Random and mutated streams: reading must end with a value or a failure,
// never a crash or a hang.
TEST(WireReaderTest, GarbageNeverCrashes) {
  // The value holds a payload, a Deadline of 1 and 2, and an unknown list of two records, the
  // second one empty. Changed bytes can thus hit nested, skipped and decoded parts alike.
  std::string valid =
      StructDefinition(65, "InvokeRequest", {{"Payload", 5}, {"Deadline", 66}, {"Extra", 67}}) +
      StructDefinition(66, "T", {{"Seconds", 2}, {"Nanos", 2}}) + SliceDefinition(67, 66) +
      ValueMessage(65, Bytes("01 02 \"{}\" 01 01 02 01 04 00 01 02 01 02 00 00 00"));
  {
    StringSource source(valid);
    WireReader reader(&source);
    InvokeRequest request;
    // Checks the starting stream first: if it were already broken, the changed copies would fail
    // early and reach little of the reader.
    ASSERT_TRUE(reader.Read(&request).ok());
  }
  // A fixed seed gives the same streams on every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string stream = valid;
    // One round in three is pure noise of up to 79 bytes. The others replace one to four bytes of
    // the valid stream, and half of those are also cut short.
    if (round % 3 == 0) {
      stream.resize(random() % 80);
      for (char& c : stream) c = static_cast<char>(random());
    } else {
      for (int flips = 1 + random() % 4; flips > 0; --flips) {
        stream[random() % stream.size()] = static_cast<char>(random());
      }
      if (round % 3 == 2) stream.resize(random() % stream.size());
    }
    StringSource source(stream);
    WireReader reader(&source);
    // Reading goes on after a wire error, to cover a reader used again after it has failed. A
    // framing failure repeats on each call, so the count of eight is what ends the loop then.
    for (int values = 0; values < 8; ++values) {
      InvokeRequest request;
      // The choice goes by the parity of the round and the damage by its remainder by 3, so over
      // six rounds each kind of damage meets both Read and Skip.
      common::Status status = round % 2 ? reader.Read(&request) : reader.Skip();
      if (status.kind() == kEndOfStream) break;
    }
  }
}

}  // namespace
}  // namespace runtime
