/*
 * Describes the type-definition records to the codec, converts a received definition into the form
 * the reader keeps, and works out how much memory that form takes. A WireType, laid out by the
 * WireRecord tables, goes through DefinitionFromWire, which checks it and moves its parts into a
 * Definition that DecodedBytes can measure. PredefinedDefinition supplies the definitions with
 * fixed ids. The local records and the predefined table describe the same fields, so a change to
 * one must be made in the other.
 */
#include "runtime/codec/definitions.h"

#include <algorithm>
#include <map>
#include <utility>

#include "runtime/codec/integer.h"

namespace runtime {

// Each WireRecord keeps its record in a function-local static, built on the first call, so that
// callers share one object. The fields stand in the same order as in the matching entry of
// PredefinedDefinition.
const RecordType& CommonType::WireRecord() {
  static const RecordType type = MakeRecordType<CommonType>(
      "CommonType", {TextField<&CommonType::Name>("Name"), WireField<&CommonType::Id>("Id")}, {},
      kCommonTypeId);
  return type;
}

const RecordType& FieldType::WireRecord() {
  static const RecordType type = MakeRecordType<FieldType>(
      "fieldType", {TextField<&FieldType::Name>("Name"), WireField<&FieldType::Id>("Id")}, {},
      kFieldTypeId);
  return type;
}

const RecordType& ArrayType::WireRecord() {
  static const RecordType type = MakeRecordType<ArrayType>(
      "arrayType",
      {WireField<&ArrayType::Common>("CommonType"), WireField<&ArrayType::Elem>("Elem"),
       WireField<&ArrayType::Len>("Len")},
      {}, kArrayTypeId);
  return type;
}

const RecordType& SliceType::WireRecord() {
  static const RecordType type = MakeRecordType<SliceType>(
      "sliceType",
      {WireField<&SliceType::Common>("CommonType"), WireField<&SliceType::Elem>("Elem")}, {},
      kSliceTypeId);
  return type;
}

const RecordType& StructType::WireRecord() {
  static const RecordType type = MakeRecordType<StructType>(
      "structType",
      {WireField<&StructType::Common>("CommonType"), WireField<&StructType::Field>("Field")}, {},
      kStructTypeId);
  return type;
}

const RecordType& MapType::WireRecord() {
  static const RecordType type =
      MakeRecordType<MapType>("mapType",
                              {WireField<&MapType::Common>("CommonType"),
                               WireField<&MapType::Key>("Key"), WireField<&MapType::Elem>("Elem")},
                              {}, kMapTypeId);
  return type;
}

const RecordType& SelfEncodingType::WireRecord() {
  static const RecordType type = MakeRecordType<SelfEncodingType>(
      "selfEncodingType", {WireField<&SelfEncodingType::Common>("CommonType")}, {},
      kSelfEncodingTypeId);
  return type;
}

const RecordType& WireType::WireRecord() {
  static const RecordType type = MakeRecordType<WireType>(
      "wireType",
      {WireField<&WireType::ArrayT>("ArrayT"), WireField<&WireType::SliceT>("SliceT"),
       WireField<&WireType::StructT>("StructT"), WireField<&WireType::MapT>("MapT"),
       WireField<&WireType::EncoderT>("EncoderT"),
       WireField<&WireType::BinaryEncoderT>("BinaryEncoderT"),
       WireField<&WireType::TextEncoderT>("TextEncoderT")},
      {}, kWireTypeId);
  return type;
}

common::Result<Definition> DefinitionFromWire(WireType wire) {
  // Each has_value() adds 0 or 1: a record with both a slice and a map gives 2, an empty one gives
  // 0, and both are refused. This check is also what lets the last branch below take an encoder
  // member for granted.
  int present = wire.ArrayT.has_value() + wire.SliceT.has_value() + wire.StructT.has_value() +
                wire.MapT.has_value() + wire.EncoderT.has_value() +
                wire.BinaryEncoderT.has_value() + wire.TextEncoderT.has_value();
  if (present != 1) {
    return common::Status::Error(
        kWireError, "type definition must describe exactly one kind of type, it describes " +
                        std::to_string(present));
  }
  Definition def;
  if (wire.StructT) {
    def.kind = Definition::Kind::kStruct;
    def.name = std::move(wire.StructT->Common.Name);
    def.fields = std::move(wire.StructT->Field);
    // DecodedBytes charges by capacity, not size, so spare room left from decoding would be held
    // and counted for as long as the definition is kept.
    def.fields.shrink_to_fit();
    for (FieldType& field : def.fields) field.Name.shrink_to_fit();
  } else if (wire.SliceT) {
    def.kind = Definition::Kind::kSlice;
    def.name = std::move(wire.SliceT->Common.Name);
    def.elem = wire.SliceT->Elem;
  } else if (wire.ArrayT) {
    if (wire.ArrayT->Len < 0) {
      return common::Status::Error(kWireError, "array type definition with negative length");
    }
    def.kind = Definition::Kind::kArray;
    def.name = std::move(wire.ArrayT->Common.Name);
    def.elem = wire.ArrayT->Elem;
    def.len = wire.ArrayT->Len;
  } else if (wire.MapT) {
    def.kind = Definition::Kind::kMap;
    def.name = std::move(wire.MapT->Common.Name);
    def.key = wire.MapT->Key;
    def.elem = wire.MapT->Elem;
  } else {
    // The three encoder members are not told apart from here on: only the kind is kept, and the
    // name stays empty.
    def.kind = Definition::Kind::kSelfEncoding;
  }
  def.name.shrink_to_fit();
  return def;
}

size_t AllocatedBytes(size_t bytes) {
  if (bytes == 0) return 0;
  // Adding 15 and clearing the low four bits rounds up to 16. With an 8-byte size_t, 24 bytes give
  // 47, cut to 32; 25 give 48, which stays; 1 gives 24, cut to 16 and raised to the minimum of 32.
  return std::max<size_t>(32, (bytes + sizeof(size_t) + 15) & ~size_t{15});
}

namespace {

// The block a text holds beyond its record: none while it fits in the record.
size_t TextBlockBytes(const std::string& text) {
  // An empty string's capacity is what fits inside the string object itself, so a larger capacity
  // means a separate block. The 1 added below is for the terminating null.
  static const size_t inline_capacity = std::string().capacity();
  return text.capacity() > inline_capacity ? AllocatedBytes(text.capacity() + 1) : 0;
}

}  // namespace

size_t DecodedBytes(const Definition& definition) {
  // A node of the reader's hash table (the next node's address, the key and
  // the record) and up to two bucket slots pointing at it.
  constexpr size_t kTableLinkBytes = 2 * sizeof(void*);
  static const size_t table_node_bytes =
      AllocatedBytes(sizeof(void*) + sizeof(std::pair<const int64_t, Definition>));
  // A definition without fields adds nothing for its list, as AllocatedBytes(0) is 0.
  size_t bytes = table_node_bytes + kTableLinkBytes + TextBlockBytes(definition.name) +
                 AllocatedBytes(definition.fields.capacity() * sizeof(FieldType));
  for (const FieldType& field : definition.fields) bytes += TextBlockBytes(field.Name);
  return bytes;
}

namespace {

// Leaves elem, key and len at 0, as a struct uses none of them.
Definition Struct(std::string name, std::vector<FieldType> fields) {
  Definition def;
  def.kind = Definition::Kind::kStruct;
  def.name = std::move(name);
  def.fields = std::move(fields);
  return def;
}

}  // namespace

const Definition* PredefinedDefinition(int64_t id) {
  // The peer's view of the definition records: the same field names and
  // kinds as the local records above.
  static const std::map<int64_t, Definition> table = [] {
    std::map<int64_t, Definition> t;
    t[kWireTypeId] = Struct("wireType", {{"ArrayT", kArrayTypeId},
                                         {"SliceT", kSliceTypeId},
                                         {"StructT", kStructTypeId},
                                         {"MapT", kMapTypeId},
                                         {"EncoderT", kSelfEncodingTypeId},
                                         {"BinaryEncoderT", kSelfEncodingTypeId},
                                         {"TextEncoderT", kSelfEncodingTypeId}});
    t[kArrayTypeId] = Struct(
        "arrayType", {{"CommonType", kCommonTypeId}, {"Elem", kIntTypeId}, {"Len", kIntTypeId}});
    t[kCommonTypeId] = Struct("CommonType", {{"Name", kTextTypeId}, {"Id", kIntTypeId}});
    t[kSliceTypeId] = Struct("sliceType", {{"CommonType", kCommonTypeId}, {"Elem", kIntTypeId}});
    t[kStructTypeId] =
        Struct("structType", {{"CommonType", kCommonTypeId}, {"Field", kFieldListTypeId}});
    t[kFieldTypeId] = Struct("fieldType", {{"Name", kTextTypeId}, {"Id", kIntTypeId}});
    // The one entry that is not a struct: it is the type of structType's "Field" member, a list
    // whose elements are fieldType records.
    Definition field_list;
    field_list.kind = Definition::Kind::kSlice;
    field_list.name = "[]fieldType";
    field_list.elem = kFieldTypeId;
    t[kFieldListTypeId] = field_list;
    t[kMapTypeId] = Struct(
        "mapType", {{"CommonType", kCommonTypeId}, {"Key", kIntTypeId}, {"Elem", kIntTypeId}});
    t[kSelfEncodingTypeId] = Struct("selfEncodingType", {{"CommonType", kCommonTypeId}});
    return t;
  }();
  // The pointer leads into the static table, so it stays valid between calls and is not the
  // caller's to free. The basic ids 1 to 8 have no entry and give null as well.
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace runtime
