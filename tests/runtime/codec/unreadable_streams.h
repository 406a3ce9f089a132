// Request streams that become unreadable partway, each ending where the
// fault is: a definition of a predefined or already defined id, bytes after
// a wireType, a message without a type id, and counts, lengths, field
// deltas and type ids that lead past what the message or the connection
// holds. Shared by the end-to-end tests and the RPC stream fuzzer's seeds.
#ifndef TESTS_RUNTIME_CODEC_UNREADABLE_STREAMS_H_
#define TESTS_RUNTIME_CODEC_UNREADABLE_STREAMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/codec/stream.h"
#include "tests/runtime/codec/wire_bytes.h"

namespace runtime_test {

// `definition` (one message) with one more byte after its wireType.
inline std::string WithStrayByte(const std::string& definition) {
  std::string body = definition.substr(1);  // the definitions here are under 128 bytes
  body.push_back('\x07');
  std::string message;
  runtime::AppendMessage(body, &message);
  return message;
}

// The host's definition of its request header, as a host sends it first.
inline std::string RequestDefinition(int64_t id) {
  return StructDefinition(id, "Request", {{"ServiceMethod", 6}, {"Seq", 3}});
}

struct HeaderCase {
  const char* name;
  std::string stream;
};

// Streams whose first header cannot be read: the connection is closed
// without a reply.
inline std::vector<HeaderCase> UnreadableHeaders() {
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
      {"field of an undefined type", StructDefinition(65, "Request", {{"ServiceMethod", 90}}) +
                                         ValueMessage(65, Bytes("01 00 00"))},
  };
}

struct BodyCase {
  const char* name;
  const char* method;
  std::string body;
  const char* error;  // part of the response's error text
};

// Bodies that cannot be read, to follow a header of `method` written by a
// host's own writer (which gives the header's type id 65; the bodies use
// ids from 100 on): answered with an error response holding `error`, and the
// next message is the next call's header.
inline std::vector<BodyCase> UnreadableBodies() {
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
       payload_record + ValueMessage(100, Bytes("02 00 00")),
       "field delta 2 runs past the last field"},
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

}  // namespace runtime_test

#endif  // TESTS_RUNTIME_CODEC_UNREADABLE_STREAMS_H_
