// Reads values in the RPC record encoding from one connection, storing the
// peer's type definitions as they arrive.
//
// Values decode into local records by field name: wire fields without a
// local match are skipped, local fields the value does not carry keep their
// zero value. Every count, length and field delta is checked against what is
// left of the message, nesting is bounded, and definitions take a bounded
// amount of memory, so a hostile peer gets a failure, never a crash, a hang
// or an exhausted process.
#ifndef RUNTIME_CODEC_READER_H_
#define RUNTIME_CODEC_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/status.h"
#include "runtime/codec/definitions.h"
#include "runtime/codec/integer.h"
#include "runtime/codec/record.h"
#include "runtime/codec/stream.h"

namespace runtime {

// Deepest nesting of records, lists and maps inside one value.
inline constexpr int kMaxValueDepth = 64;
// Most elements decoded into one local list.
inline constexpr uint64_t kMaxListElements = 65536;
// Most memory the peer's definitions may take on one connection, counted as
// DecodedBytes of each definition plus the field-name matches kept for it
// (what they cost once stored, which can be many times their messages: a
// field takes a byte or three on the wire and dozens of bytes in memory).
// The host's four definitions take a few KiB; at most kMaxConnections
// connections hold 32 MiB of definitions in all.
inline constexpr size_t kMaxDefinitionBytes = size_t{64} << 10;

// Used by one thread: the connection's reading thread.
class WireReader {
 public:
  // `gate` (optional) sees every message read; it must outlive the reader.
  explicit WireReader(ByteSource* source, MessageGate* gate = nullptr) : messages_(source, gate) {}
  WireReader(const WireReader&) = delete;
  WireReader& operator=(const WireReader&) = delete;

  // Reads the definitions that precede the next value, then decodes the
  // value into `record`, a fresh record of type `type`. Returns kind
  // kEndOfStream when the stream ends cleanly before the first message, and
  // kind kWireError with a description of any other failure. Every message
  // of the value, definitions included, must fit in `max_message_bytes`.
  common::Status Read(const RecordType& type, void* record,
                      uint64_t max_message_bytes = kMaxMessageBytes);

  template <class R>
  common::Status Read(R* record, uint64_t max_message_bytes = kMaxMessageBytes) {
    return Read(R::WireRecord(), record, max_message_bytes);
  }

  // Reads the next value (and the definitions before it) and discards it.
  // Definitions stay stored.
  common::Status Skip();

  // Whether bytes of the stream that no Read has used yet wait in the
  // reader's buffer.
  bool HasBufferedBytes() const { return messages_.HasBufferedBytes(); }

 private:
  // Reads messages up to the next value message, storing the definitions
  // met on the way. On success *body holds the value message, *type_id its
  // type id and *value_offset the position of the value after that id.
  common::Status NextValue(std::string* body, int64_t* type_id, size_t* value_offset,
                           uint64_t max_message_bytes);
  // NextValue, then the value's type: *record_type is its definition when
  // the value is a record, null otherwise. Fails on a type id that is
  // neither defined nor basic.
  common::Status NextTypedValue(std::string* body, int64_t* type_id, size_t* value_offset,
                                const Definition** record_type, uint64_t max_message_bytes);
  common::Status StoreDefinition(int64_t id, WireCursor* cursor, size_t message_bytes);

  const Definition* Lookup(int64_t id) const;
  common::Status DecodeStruct(WireCursor* cursor, const Definition& wire, const RecordType& local,
                              void* record, int depth);
  common::Status DecodeField(WireCursor* cursor, int64_t wire_id, const FieldSpec& field,
                             void* record, int depth);
  common::Status SkipValue(WireCursor* cursor, int64_t wire_id, int depth);
  // For each wire field of `wire`, the index of the local field of the same
  // name, or -1; refuses a pair of non-empty records that share no name.
  common::Result<const std::vector<int>*> FieldMatch(const Definition& wire,
                                                     const RecordType& local);

  MessageReader messages_;
  std::unordered_map<int64_t, Definition> definitions_;
  size_t definition_bytes_ = 0;
  std::map<std::pair<const Definition*, const RecordType*>, std::vector<int>> matches_;
};

}  // namespace runtime

#endif  // RUNTIME_CODEC_READER_H_
