// Writer: appends compact JSON to a string.
#ifndef COMMON_JSON_WRITER_H_
#define COMMON_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace common::json {

class Writer {
 public:
  // Appends to `*out`, which must outlive the writer.
  explicit Writer(std::string* out) : out_(out) {}

  // Writes `text` as a JSON string: `"` `\` LF CR tab as \" \\ \n \r \t;
  // other bytes below 0x20 and `<` `>` `&` as \u00xx (lower-case hex);
  // U+2028 and U+2029 as \u2028 and \u2029; each byte that is not part of
  // a valid UTF-8 sequence as \ufffd; everything else unchanged.
  void String(std::string_view text);
  // Writes `value` in decimal.
  void Int(int64_t value);
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Null() { Raw("null"); }
  // Writes `name` as a string followed by ':'.
  void Key(std::string_view name) {
    String(name);
    out_->push_back(':');
  }

  void BeginObject() { out_->push_back('{'); }
  void EndObject() { out_->push_back('}'); }
  void BeginArray() { out_->push_back('['); }
  void EndArray() { out_->push_back(']'); }
  void Comma() { out_->push_back(','); }
  // Appends `text` as it is; the caller vouches that it is valid JSON there.
  void Raw(std::string_view text) { out_->append(text); }

  std::string* out() const { return out_; }

 private:
  std::string* out_;
};

}  // namespace common::json

#endif  // COMMON_JSON_WRITER_H_
