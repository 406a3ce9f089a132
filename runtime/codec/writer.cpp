/*
 * Turns a record into length-framed messages by walking its RecordType description and reading
 * members through the type-erased accessors. Append first emits the definitions missing from
 * defined_, then the value under its registry id. Definitions are records themselves and go
 * through the same AppendRecordFields. An id enters defined_ as soon as its definition is
 * appended, so the bytes in *out must reach the connection in order: a later Append does not
 * repeat them.
 */
#include "runtime/codec/writer.h"

#include "runtime/codec/definitions.h"
#include "runtime/codec/integer.h"
#include "runtime/codec/stream.h"

namespace runtime {
namespace {

// Decides which fields are left out. A nested record counts as non-zero even when all its members
// are zero, and so does an optional that holds a value, which keeps a present but empty record
// distinct from an absent one.
bool IsZero(const FieldSpec& field, const void* record) {
  const void* member = field.member(record);
  switch (field.kind) {
    case FieldKind::kBool: return !*static_cast<const bool*>(member);
    case FieldKind::kInt32: return *static_cast<const int32_t*>(member) == 0;
    case FieldKind::kInt64: return *static_cast<const int64_t*>(member) == 0;
    case FieldKind::kUint64: return *static_cast<const uint64_t*>(member) == 0;
    case FieldKind::kBytes:
    case FieldKind::kText: return static_cast<const std::string*>(member)->empty();
    case FieldKind::kRecord: return false;
    case FieldKind::kOptionalRecord: return !field.nested().optional_present(member);
    case FieldKind::kRecordList: return field.nested().list_size(member) == 0;
  }
  return true;
}

// Call only for a field that IsZero has turned down: optional_value dereferences the optional
// without checking that it holds a value.
void AppendField(const FieldSpec& field, const void* record, std::string* out) {
  const void* member = field.member(record);
  switch (field.kind) {
    case FieldKind::kBool: AppendUnsigned(*static_cast<const bool*>(member) ? 1 : 0, out); break;
    case FieldKind::kInt32: AppendSigned(*static_cast<const int32_t*>(member), out); break;
    case FieldKind::kInt64: AppendSigned(*static_cast<const int64_t*>(member), out); break;
    case FieldKind::kUint64: AppendUnsigned(*static_cast<const uint64_t*>(member), out); break;
    case FieldKind::kBytes:
    case FieldKind::kText: AppendBytes(*static_cast<const std::string*>(member), out); break;
    case FieldKind::kRecord: AppendRecordFields(field.nested(), member, out); break;
    case FieldKind::kOptionalRecord: {
      const RecordType& nested = field.nested();
      AppendRecordFields(nested, nested.optional_value(member), out);
      break;
    }
    case FieldKind::kRecordList: {
      const RecordType& element = field.nested();
      size_t size = element.list_size(member);
      AppendUnsigned(size, out);
      // Elements carry no field numbers, and an all-zero element still contributes its closing 0,
      // so the number of elements written matches the count.
      for (size_t i = 0; i < size; ++i) {
        AppendRecordFields(element, element.list_element(member, i), out);
      }
      break;
    }
  }
}

}  // namespace

void AppendRecordFields(const RecordType& type, const void* record, std::string* out) {
  // Starting at -1 makes every step at least 1, which leaves 0 free to mark the end. With only
  // fields 0 and 2 set, the steps written are 1 and 2, followed by the closing 0.
  int64_t previous = -1;
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const FieldSpec& field = type.fields[i];
    if (IsZero(field, record)) continue;
    AppendUnsigned(static_cast<uint64_t>(static_cast<int64_t>(i) - previous), out);
    previous = static_cast<int64_t>(i);
    AppendField(field, record, out);
  }
  out->push_back('\0');
}

void WireWriter::Append(const RecordType& type, const void* record, std::string* out) {
  AppendDefinitions(type, out);
  std::string body;
  AppendSigned(registry_->RecordId(type), &body);
  AppendRecordFields(type, record, &body);
  AppendMessage(body, out);
}

void WireWriter::AppendDefinitions(const RecordType& type, std::string* out) {
  if (type.fixed_id != 0) return;
  int64_t id = registry_->RecordId(type);
  if (defined_.count(id) != 0) return;
  WireType definition;
  StructType& record = definition.StructT.emplace();
  record.Common.Name = std::string(type.name);
  record.Common.Id = id;
  for (const FieldSpec& field : type.fields) {
    record.Field.push_back({std::string(field.name), FieldTypeId(field)});
  }
  // This puts the id into defined_ before the fields are visited, so a type that refers to itself
  // finds its id there and the recursion stops.
  AppendDefinition(id, definition, out);
  for (const FieldSpec& field : type.fields) {
    switch (field.kind) {
      case FieldKind::kRecord:
      case FieldKind::kOptionalRecord: AppendDefinitions(field.nested(), out); break;
      case FieldKind::kRecordList: AppendListDefinitions(field.nested(), out); break;
      default: break;
    }
  }
}

void WireWriter::AppendListDefinitions(const RecordType& element, std::string* out) {
  if (element.fixed_id != 0) return;
  int64_t id = registry_->ListId(element);
  if (defined_.count(id) == 0) {
    WireType definition;
    SliceType& list = definition.SliceT.emplace();
    list.Common.Name = std::string(element.list_name);
    list.Common.Id = id;
    list.Elem = registry_->RecordId(element);
    AppendDefinition(id, definition, out);
  }
  AppendDefinitions(element, out);
}

void WireWriter::AppendDefinition(int64_t id, const WireType& definition, std::string* out) {
  std::string body;
  // The sign tells definitions from values: the definition of type 65 opens with -65, a value of
  // that type with 65.
  AppendSigned(-id, &body);
  AppendRecordFields(WireType::WireRecord(), &definition, &body);
  AppendMessage(body, out);
  defined_.insert(id);
}

int64_t WireWriter::FieldTypeId(const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::kBool: return kBoolTypeId;
    case FieldKind::kInt32:
    case FieldKind::kInt64: return kIntTypeId;
    case FieldKind::kUint64: return kUintTypeId;
    case FieldKind::kBytes: return kBytesTypeId;
    case FieldKind::kText: return kTextTypeId;
    case FieldKind::kRecord:
    case FieldKind::kOptionalRecord: return registry_->RecordId(field.nested());
    case FieldKind::kRecordList: return registry_->ListId(field.nested());
  }
  return 0;
}

}  // namespace runtime
