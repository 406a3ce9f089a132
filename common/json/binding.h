// Binding of C++ values to JSON: Codec<T> for each supported type, and the
// field tables through which records opt in.
//
// Supported types and their decoding rules (null never fails):
//   std::string      string; null leaves it unchanged.
//   int64_t          number without fraction or exponent in the 64-bit range
//                    (-0 is 0); null leaves it unchanged.
//   bool             true or false; null leaves it unchanged.
//   records R        (with a static `const FieldTable<R>& JsonFields()`)
//                    object, merged into the record; null leaves it unchanged.
//   std::optional<T> null makes it absent; any other value creates it empty
//                    if absent and decodes into it.
//   std::vector<T>   array, decoded element by element over the existing
//                    elements, then cut to the array's length; null empties
//                    it (a plain vector has no absent state of its own).
//   std::map<std::string, V>
//                    object; each member's value is decoded into a fresh V
//                    and stored under its key (so a null member stores an
//                    empty V); null empties the map.
// Any other value kind is a type failure. Array elements and map entries
// beyond those already present count against the decode's budget
// (Decoder::Charge); past it decoding stops with kBudgetError. Encoding writes strings escaped,
// integers in decimal, absent optionals as null (or not at all, for a field
// declared Absent::kOmit), maps with keys in bytewise order.
#ifndef COMMON_JSON_BINDING_H_
#define COMMON_JSON_BINDING_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/decoder.h"
#include "common/json/writer.h"

namespace common::json {

// What the writer does with a field whose value is absent (an empty
// std::optional). Fields of other types are never absent.
enum class Absent : uint8_t {
  kWriteNull,  // write the member with the value null
  kOmit,       // leave the member out
};

// Codec<T>::Decode(Decoder&, T&), ::Encode(Writer&, const T&) and
// ::IsAbsent(const T&), specialised below for each supported type.
template <class T>
struct Codec;

// True when `key` equals `name` with ASCII letter case ignored, where also
// U+212A KELVIN SIGN in `key` matches k/K and U+017F LATIN SMALL LETTER LONG S
// matches s/S of `name`.
bool KeyMatchesIgnoringCase(std::string_view key, std::string_view name);

// One field of record R: its JSON key and how to decode, encode and test it.
template <class R>
struct FieldBinding {
  std::string name;
  std::string key_prefix;  // the encoded key and ':', written before the value
  Absent absent;
  void (*decode)(Decoder&, R&);
  void (*encode)(Writer&, const R&);
  bool (*is_absent)(const R&);
};

// The fields of record R in the order they are written.
template <class R>
class FieldTable {
 public:
  FieldTable(std::initializer_list<FieldBinding<R>> fields) : fields_(fields) {}

  // The field that `key` selects: the one named exactly `key`, else the
  // first whose name matches ignoring case; nullptr when none does.
  const FieldBinding<R>* Find(std::string_view key) const {
    for (const FieldBinding<R>& field : fields_) {
      if (field.name == key) return &field;
    }
    for (const FieldBinding<R>& field : fields_) {
      if (KeyMatchesIgnoringCase(key, field.name)) return &field;
    }
    return nullptr;
  }

  const std::vector<FieldBinding<R>>& fields() const { return fields_; }

 private:
  std::vector<FieldBinding<R>> fields_;
};

namespace internal {

template <class MemberPointer>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
  using Record = R;
  using Value = T;
};

std::string EncodedKeyPrefix(std::string_view name);

}  // namespace internal

// The binding of member `Member` (a pointer to member, e.g. &Tag::TagKey)
// under the JSON key `name`. For a member declared in a base class, name the
// record whose table it goes into: Field<&Base::Member, Derived>(...).
template <auto Member, class R = typename internal::MemberTraits<decltype(Member)>::Record>
FieldBinding<R> Field(std::string_view name, Absent absent = Absent::kWriteNull) {
  using T = typename internal::MemberTraits<decltype(Member)>::Value;
  return FieldBinding<R>{
      std::string(name),
      internal::EncodedKeyPrefix(name),
      absent,
      [](Decoder& decoder, R& record) { Codec<T>::Decode(decoder, record.*Member); },
      [](Writer& writer, const R& record) { Codec<T>::Encode(writer, record.*Member); },
      [](const R& record) { return Codec<T>::IsAbsent(record.*Member); },
  };
}

// A record type: one that publishes a field table.
template <class R>
concept JsonRecord = requires {
  { R::JsonFields() } -> std::same_as<const FieldTable<R>&>;
};

template <>
struct Codec<std::string> {
  static void Decode(Decoder& decoder, std::string& value) {
    switch (decoder.Peek()) {
      case Kind::kString: decoder.ReadString(&value); return;
      case Kind::kNull: decoder.ReadNull(); return;
      default: decoder.Mismatch("string");
    }
  }
  static void Encode(Writer& writer, const std::string& value) { writer.String(value); }
  static bool IsAbsent(const std::string&) { return false; }
};

template <>
struct Codec<int64_t> {
  static void Decode(Decoder& decoder, int64_t& value) {
    switch (decoder.Peek()) {
      case Kind::kNumber: decoder.ReadInt64(&value); return;
      case Kind::kNull: decoder.ReadNull(); return;
      default: decoder.Mismatch("int64");
    }
  }
  static void Encode(Writer& writer, int64_t value) { writer.Int(value); }
  static bool IsAbsent(int64_t) { return false; }
};

template <>
struct Codec<bool> {
  static void Decode(Decoder& decoder, bool& value) {
    switch (decoder.Peek()) {
      case Kind::kBool: value = decoder.ReadBool(); return;
      case Kind::kNull: decoder.ReadNull(); return;
      default: decoder.Mismatch("bool");
    }
  }
  static void Encode(Writer& writer, bool value) { writer.Bool(value); }
  static bool IsAbsent(bool) { return false; }
};

template <JsonRecord R>
struct Codec<R> {
  static void Decode(Decoder& decoder, R& record) {
    switch (decoder.Peek()) {
      case Kind::kObject: break;
      case Kind::kNull: decoder.ReadNull(); return;
      default: decoder.Mismatch("object"); return;
    }
    const FieldTable<R>& table = R::JsonFields();
    decoder.BeginObject();
    std::string_view key;
    while (decoder.NextMember(&key)) {
      const FieldBinding<R>* field = table.Find(key);
      if (field == nullptr) {
        decoder.SkipValue();
        continue;
      }
      ScopedPath step(decoder, field->name);
      field->decode(decoder, record);
    }
  }
  static void Encode(Writer& writer, const R& record) {
    writer.BeginObject();
    bool first = true;
    for (const FieldBinding<R>& field : R::JsonFields().fields()) {
      if (field.absent == Absent::kOmit && field.is_absent(record)) continue;
      if (!first) writer.Comma();
      first = false;
      writer.Raw(field.key_prefix);
      field.encode(writer, record);
    }
    writer.EndObject();
  }
  static bool IsAbsent(const R&) { return false; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void Decode(Decoder& decoder, std::optional<T>& value) {
    if (decoder.Peek() == Kind::kNull) {
      decoder.ReadNull();
      value.reset();
      return;
    }
    if (!value.has_value()) value.emplace();
    Codec<T>::Decode(decoder, *value);
  }
  static void Encode(Writer& writer, const std::optional<T>& value) {
    if (value.has_value()) {
      Codec<T>::Encode(writer, *value);
    } else {
      writer.Null();
    }
  }
  static bool IsAbsent(const std::optional<T>& value) { return !value.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static void Decode(Decoder& decoder, std::vector<T>& list) {
    switch (decoder.Peek()) {
      case Kind::kArray: break;
      case Kind::kNull:
        decoder.ReadNull();
        list.clear();
        return;
      default: decoder.Mismatch("array"); return;
    }
    decoder.BeginArray();
    size_t count = 0;
    while (decoder.NextElement()) {
      if (count == list.size()) {
        if (!decoder.Charge(sizeof(T))) {
          decoder.SkipValue();
          decoder.SkipRestOfArray();
          break;
        }
        list.emplace_back();
      }
      Codec<T>::Decode(decoder, list[count]);
      ++count;
    }
    list.resize(count);
  }
  static void Encode(Writer& writer, const std::vector<T>& list) {
    writer.BeginArray();
    for (size_t i = 0; i < list.size(); ++i) {
      if (i != 0) writer.Comma();
      Codec<T>::Encode(writer, list[i]);
    }
    writer.EndArray();
  }
  static bool IsAbsent(const std::vector<T>&) { return false; }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static void Decode(Decoder& decoder, std::map<std::string, V>& map) {
    switch (decoder.Peek()) {
      case Kind::kObject: break;
      case Kind::kNull:
        decoder.ReadNull();
        map.clear();
        return;
      default: decoder.Mismatch("object"); return;
    }
    decoder.BeginObject();
    std::string_view key_view;
    while (decoder.NextMember(&key_view)) {
      // The entry, and the tree node around it.
      if (!decoder.Charge(sizeof(typename std::map<std::string, V>::value_type) + 32)) {
        decoder.SkipValue();
        decoder.SkipRestOfObject();
        break;
      }
      std::string key(key_view);
      V member{};
      {
        ScopedPath step(decoder, key);
        Codec<V>::Decode(decoder, member);
      }
      map.insert_or_assign(std::move(key), std::move(member));
    }
  }
  static void Encode(Writer& writer, const std::map<std::string, V>& map) {
    writer.BeginObject();
    bool first = true;
    for (const auto& [key, member] : map) {
      if (!first) writer.Comma();
      first = false;
      writer.Key(key);
      Codec<V>::Encode(writer, member);
    }
    writer.EndObject();
  }
  static bool IsAbsent(const std::map<std::string, V>&) { return false; }
};

}  // namespace common::json

#endif  // COMMON_JSON_BINDING_H_
