// Helpers that spell out RPC streams in tests: hex bytes mixed with quoted
// ASCII words, and hand-made definitions of types the runtime does not know.
#ifndef TESTS_RUNTIME_CODEC_WIRE_BYTES_H_
#define TESTS_RUNTIME_CODEC_WIRE_BYTES_H_

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/codec/definitions.h"
#include "runtime/codec/integer.h"
#include "runtime/codec/stream.h"
#include "runtime/codec/writer.h"

namespace runtime_test {

// The first InvokeResponse {Payload "null"} that a connection sends after
// its Ping response: the definitions of the reply record and of its parts,
// then the value.
inline constexpr char kFirstNullInvokeResponse[] =
    // InvokeResponse 67: Payload 5, Error 68.
    "33 FF 85 03 01 01 0E \"InvokeResponse\" 01 FF 86 00 01 02"
    " 01 07 \"Payload\" 01 0A 00 01 05 \"Error\" 01 FF 88 00 00 00"
    // InvokeResponse_Error 68: Message 6, Type 6, StackTrace 70, ShouldExit 1.
    " 56 FF 87 03 01 01 14 \"InvokeResponse_Error\" 01 FF 88 00 01 04"
    " 01 07 \"Message\" 01 0C 00 01 04 \"Type\" 01 0C 00"
    " 01 0A \"StackTrace\" 01 FF 8C 00 01 0A \"ShouldExit\" 01 02 00 00 00"
    // The frame list 70, element 69.
    " 3A FF 8B 02 01 01 2B \"[]*messages.InvokeResponse_Error_StackFrame\" 01 FF 8C 00"
    " 01 FF 8A 00 00"
    // The frame record 69, without a name: Path 6, Line 2, Label 6.
    " 28 FF 89 03 01 02 FF 8A 00 01 03 01 04 \"Path\" 01 0C 00 01 04 \"Line\" 01 04 00"
    " 01 05 \"Label\" 01 0C 00 00 00"
    // The value.
    " 09 FF 86 01 04 \"null\" 00";

// "2F FF 81 03 \"Request\" 01" -> the bytes 2F FF 81 03, the seven letters, 01.
inline std::string Bytes(std::string_view spelled) {
  std::string out;
  size_t i = 0;
  while (i < spelled.size()) {
    char c = spelled[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      size_t close = spelled.find('"', i + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote");
      out.append(spelled.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      out.push_back(static_cast<char>(std::stoi(std::string(spelled.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Upper-case hex with spaces, for readable failure messages.
inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The message of `body`: its length, then the body.
inline std::string Message(std::string_view body) {
  std::string message;
  runtime::AppendMessage(body, &message);
  return message;
}

// The message defining `id` as `wire`.
inline std::string DefinitionMessage(int64_t id, const runtime::WireType& wire) {
  std::string body;
  runtime::AppendSigned(-id, &body);
  runtime::AppendRecordFields(runtime::WireType::WireRecord(), &wire, &body);
  return Message(body);
}

// The message defining `id` as a struct with the given fields.
inline std::string StructDefinition(int64_t id, std::string name,
                                    std::vector<runtime::FieldType> fields) {
  runtime::WireType wire;
  wire.StructT.emplace();
  wire.StructT->Common = {std::move(name), id};
  wire.StructT->Field = std::move(fields);
  return DefinitionMessage(id, wire);
}

// The message defining `id` as a list of `elem`.
inline std::string SliceDefinition(int64_t id, int64_t elem) {
  runtime::WireType wire;
  wire.SliceT.emplace();
  wire.SliceT->Common = {"", id};
  wire.SliceT->Elem = elem;
  return DefinitionMessage(id, wire);
}

// A value message of type `id` whose value bytes are `value`.
inline std::string ValueMessage(int64_t id, std::string_view value) {
  std::string body;
  runtime::AppendSigned(id, &body);
  body.append(value);
  return Message(body);
}

// Field bytes: delta then a text value.
inline std::string TextAt(uint64_t delta, std::string_view text) {
  std::string out;
  runtime::AppendUnsigned(delta, &out);
  runtime::AppendBytes(text, &out);
  return out;
}

// Field bytes: delta then a signed value.
inline std::string SignedAt(uint64_t delta, int64_t value) {
  std::string out;
  runtime::AppendUnsigned(delta, &out);
  runtime::AppendSigned(value, &out);
  return out;
}

}  // namespace runtime_test

#endif  // TESTS_RUNTIME_CODEC_WIRE_BYTES_H_
