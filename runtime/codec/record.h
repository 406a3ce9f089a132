// Table-driven descriptions of the records that travel in the RPC record
// encoding. A record type opts in with a static member
//
//   static const runtime::RecordType& WireRecord();
//
// that returns a description built once by MakeRecordType, listing the
// fields in wire order (field numbers count from 0) with their wire names:
//
//   const runtime::RecordType& StackFrame::WireRecord() {
//     static const runtime::RecordType type = runtime::MakeRecordType<StackFrame>(
//         "", {runtime::TextField<&StackFrame::Path>("Path"),
//              runtime::WireField<&StackFrame::Line>("Line"),
//              runtime::TextField<&StackFrame::Label>("Label")});
//     return type;
//   }
//
// Member types and the wire kinds they map to: bool (boolean), int32_t and
// int64_t (signed; int32_t refuses values outside its range), uint64_t
// (unsigned), std::string through TextField (text) or BytesField (byte
// string), a record R (nested, always written), std::optional<R> (a
// reference: absent leaves no trace) and std::vector<R> (a list of records).
#ifndef RUNTIME_CODEC_RECORD_H_
#define RUNTIME_CODEC_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace runtime {

enum class FieldKind {
  kBool,
  kInt32,
  kInt64,
  kUint64,
  kBytes,
  kText,
  kRecord,
  kOptionalRecord,
  kRecordList,
};

struct RecordType;

// One field of a record: its wire name, kind and type-erased accessors.
struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  void* (*mutable_member)(void* record);
  const void* (*member)(const void* record);
  // The record type of kRecord, kOptionalRecord and kRecordList fields.
  const RecordType& (*nested)() = nullptr;
};

// A record type: the name its definition carries, its fields, and the
// operations on std::optional<R> and std::vector<R> of it that fields
// referring to it need.
struct RecordType {
  std::string_view name;
  // The name carried by the definition of a list of this record.
  std::string_view list_name;
  // Ids below 64 are fixed by the encoding itself; 0 means "assigned by the
  // process's type registry when first needed".
  int64_t fixed_id = 0;
  std::vector<FieldSpec> fields;

  bool (*optional_present)(const void* optional);
  const void* (*optional_value)(const void* optional);
  void* (*optional_emplace)(void* optional);
  size_t (*list_size)(const void* list);
  const void* (*list_element)(const void* list, size_t index);
  void* (*list_append)(void* list);
};

namespace wire_internal {

template <auto Member>
struct MemberOf;

template <class R, class M, M R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Type = M;
  static void* Mutable(void* record) { return &(static_cast<R*>(record)->*Member); }
  static const void* Get(const void* record) { return &(static_cast<const R*>(record)->*Member); }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Element = T;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <auto Member>
FieldSpec MakeField(std::string_view name, FieldKind kind) {
  using Access = MemberOf<Member>;
  return FieldSpec{name, kind, &Access::Mutable, &Access::Get, nullptr};
}

}  // namespace wire_internal

// A std::string member that travels as text (type 6).
template <auto Member>
FieldSpec TextField(std::string_view name) {
  static_assert(std::is_same_v<typename wire_internal::MemberOf<Member>::Type, std::string>);
  return wire_internal::MakeField<Member>(name, FieldKind::kText);
}

// A std::string member that travels as a byte string (type 5).
template <auto Member>
FieldSpec BytesField(std::string_view name) {
  static_assert(std::is_same_v<typename wire_internal::MemberOf<Member>::Type, std::string>);
  return wire_internal::MakeField<Member>(name, FieldKind::kBytes);
}

// Any other member; the kind follows from the member's type.
template <auto Member>
FieldSpec WireField(std::string_view name) {
  using M = typename wire_internal::MemberOf<Member>::Type;
  using wire_internal::MakeField;
  if constexpr (std::is_same_v<M, bool>) {
    return MakeField<Member>(name, FieldKind::kBool);
  } else if constexpr (std::is_same_v<M, int32_t>) {
    return MakeField<Member>(name, FieldKind::kInt32);
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return MakeField<Member>(name, FieldKind::kInt64);
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    return MakeField<Member>(name, FieldKind::kUint64);
  } else if constexpr (wire_internal::IsOptional<M>::value) {
    FieldSpec field = MakeField<Member>(name, FieldKind::kOptionalRecord);
    field.nested = &wire_internal::IsOptional<M>::Element::WireRecord;
    return field;
  } else if constexpr (wire_internal::IsVector<M>::value) {
    FieldSpec field = MakeField<Member>(name, FieldKind::kRecordList);
    field.nested = &wire_internal::IsVector<M>::Element::WireRecord;
    return field;
  } else {
    static_assert(!std::is_same_v<M, std::string>, "use TextField or BytesField");
    FieldSpec field = MakeField<Member>(name, FieldKind::kRecord);
    field.nested = &M::WireRecord;
    return field;
  }
}

// Builds the description of record type R (default-constructible).
template <class R>
RecordType MakeRecordType(std::string_view name, std::vector<FieldSpec> fields,
                          std::string_view list_name = {}, int64_t fixed_id = 0) {
  using Optional = std::optional<R>;
  using List = std::vector<R>;
  RecordType type;
  type.name = name;
  type.list_name = list_name;
  type.fixed_id = fixed_id;
  type.fields = std::move(fields);
  type.optional_present = [](const void* p) {
    return static_cast<const Optional*>(p)->has_value();
  };
  type.optional_value = [](const void* p) -> const void* {
    return &**static_cast<const Optional*>(p);
  };
  type.optional_emplace = [](void* p) -> void* {
    auto* optional = static_cast<Optional*>(p);
    if (!optional->has_value()) optional->emplace();
    return &**optional;
  };
  type.list_size = [](const void* p) { return static_cast<const List*>(p)->size(); };
  type.list_element = [](const void* p, size_t i) -> const void* {
    return &(*static_cast<const List*>(p))[i];
  };
  type.list_append = [](void* p) -> void* { return &static_cast<List*>(p)->emplace_back(); };
  return type;
}

}  // namespace runtime

#endif  // RUNTIME_CODEC_RECORD_H_
