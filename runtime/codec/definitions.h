// Type ids and type definitions of the RPC record encoding.
//
// Each side describes its record types on a connection before it sends
// values of them. A definition message carries a WireType record, of which
// exactly one member is present; the reader keeps the result as a
// Definition under the defined id.
#ifndef RUNTIME_CODEC_DEFINITIONS_H_
#define RUNTIME_CODEC_DEFINITIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "runtime/codec/record.h"

namespace runtime {

// Predefined type ids.
inline constexpr int64_t kBoolTypeId = 1;
inline constexpr int64_t kIntTypeId = 2;
inline constexpr int64_t kUintTypeId = 3;
inline constexpr int64_t kFloatTypeId = 4;
inline constexpr int64_t kBytesTypeId = 5;
inline constexpr int64_t kTextTypeId = 6;
inline constexpr int64_t kComplexTypeId = 7;
inline constexpr int64_t kInterfaceTypeId = 8;
inline constexpr int64_t kWireTypeId = 16;
inline constexpr int64_t kArrayTypeId = 17;
inline constexpr int64_t kCommonTypeId = 18;
inline constexpr int64_t kSliceTypeId = 19;
inline constexpr int64_t kStructTypeId = 20;
inline constexpr int64_t kFieldTypeId = 21;
inline constexpr int64_t kFieldListTypeId = 22;
inline constexpr int64_t kMapTypeId = 23;
// The record that describes a self-encoding type. It only ever appears
// inside a WireType, so it needs an id of its own only within this process.
inline constexpr int64_t kSelfEncodingTypeId = 24;

// Ids from here on are defined on the stream.
inline constexpr int64_t kFirstDefinedTypeId = 64;
// The first id this process gives to one of its own types.
inline constexpr int64_t kFirstAssignedTypeId = 65;

// The records of a definition, with their wire field names.
struct CommonType {
  std::string Name;
  int64_t Id = 0;
  static const RecordType& WireRecord();
};

struct FieldType {
  std::string Name;
  int64_t Id = 0;
  static const RecordType& WireRecord();
};

struct ArrayType {
  CommonType Common;
  int64_t Elem = 0;
  int64_t Len = 0;
  static const RecordType& WireRecord();
};

struct SliceType {
  CommonType Common;
  int64_t Elem = 0;
  static const RecordType& WireRecord();
};

struct StructType {
  CommonType Common;
  std::vector<FieldType> Field;
  static const RecordType& WireRecord();
};

struct MapType {
  CommonType Common;
  int64_t Key = 0;
  int64_t Elem = 0;
  static const RecordType& WireRecord();
};

// A type whose values encode themselves and travel as byte strings.
struct SelfEncodingType {
  CommonType Common;
  static const RecordType& WireRecord();
};

struct WireType {
  std::optional<ArrayType> ArrayT;
  std::optional<SliceType> SliceT;
  std::optional<StructType> StructT;
  std::optional<MapType> MapT;
  std::optional<SelfEncodingType> EncoderT;
  std::optional<SelfEncodingType> BinaryEncoderT;
  std::optional<SelfEncodingType> TextEncoderT;
  static const RecordType& WireRecord();
};

// A definition as the reader keeps it.
struct Definition {
  enum class Kind { kStruct, kSlice, kArray, kMap, kSelfEncoding };
  Kind kind = Kind::kStruct;
  std::string name;
  std::vector<FieldType> fields;  // kStruct, in field-number order
  int64_t elem = 0;               // kSlice, kArray, kMap
  int64_t key = 0;                // kMap
  int64_t len = 0;                // kArray
};

// Turns a received WireType into a Definition; refuses one whose members are
// all absent or more than one present, and an array of negative length.
// The field list and the name take no more memory than they need.
common::Result<Definition> DefinitionFromWire(WireType wire);

// The memory that the allocator takes for a block of `bytes`: a word of its
// own beside them, rounded up to 16 bytes, at least 32 (none for 0 bytes).
size_t AllocatedBytes(size_t bytes);

// The memory that `definition` takes once stored by a reader, as allocated:
// its node in the reader's table (the record itself) and the table's links
// to it, its field list's block and the blocks of the names too long to be
// held in their records.
size_t DecodedBytes(const Definition& definition);

// The definitions of the predefined record and list types (ids 16 to 24),
// or null for any other id.
const Definition* PredefinedDefinition(int64_t id);

// Whether `id` names one of the predefined kinds 1 to 8.
inline bool IsBasicTypeId(int64_t id) { return id >= kBoolTypeId && id <= kInterfaceTypeId; }

}  // namespace runtime

#endif  // RUNTIME_CODEC_DEFINITIONS_H_
