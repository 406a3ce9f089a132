// The system's JSON reader and writer.
//
// Records opt in to JSON by a static field table (see binding.h):
//
//   struct Tag {
//     std::string TagKey;
//     std::string TagValue;
//     static const common::json::FieldTable<Tag>& JsonFields();
//   };
//   const common::json::FieldTable<Tag>& Tag::JsonFields() {
//     static const common::json::FieldTable<Tag> table{
//         common::json::Field<&Tag::TagKey>("TagKey"),
//         common::json::Field<&Tag::TagValue>("TagValue")};
//     return table;
//   }
//
// Decoding checks the syntax of the whole text first, so a text that is not
// well formed changes nothing. Then the value is bound to the target: keys
// select fields exactly or, failing that, case-insensitively; unknown keys
// are skipped; a value of the wrong kind is a type failure that does not stop
// the decode, and the first one is reported. After a failure of either kind
// the target must not be used.
//
// Encoding is compact (no white space), in field-table order, with the
// escaping of Writer::String.
#ifndef COMMON_JSON_JSON_H_
#define COMMON_JSON_JSON_H_

#include <string>
#include <string_view>

#include "common/json/binding.h"
#include "common/json/decoder.h"
#include "common/json/errors.h"
#include "common/json/scanner.h"
#include "common/json/writer.h"
#include "common/status.h"

namespace common::json {

// Decodes `text` into `*out`. Returns ok, or a failure of kind kSyntaxError
// (the text is not exactly one well-formed JSON value; `*out` is untouched)
// or kTypeError (a value of the wrong kind for its target; the first such
// failure is reported and `*out` is partly decoded). A top-level null leaves
// a record unchanged.
template <class T>
common::Status Decode(std::string_view text, T* out) {
  common::Status syntax = Validate(text);
  if (!syntax.ok()) return syntax;
  Decoder decoder(text);
  Codec<T>::Decode(decoder, *out);
  return decoder.status();
}

// Appends the compact JSON text of `value` to `*out`. Cannot fail.
template <class T>
void EncodeTo(const T& value, std::string* out) {
  Writer writer(out);
  Codec<T>::Encode(writer, value);
}

// Returns the compact JSON text of `value`. Cannot fail.
template <class T>
std::string Encode(const T& value) {
  std::string out;
  EncodeTo(value, &out);
  return out;
}

}  // namespace common::json

#endif  // COMMON_JSON_JSON_H_
