// Decoder: a cursor over a JSON text that has already passed Validate().
//
// Because the syntax is known to be correct, the cursor reads values without
// checking it again. It also collects type failures: the first one is kept
// (with the field path that led to it) and decoding goes on.
#ifndef COMMON_JSON_DECODER_H_
#define COMMON_JSON_DECODER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace common::json {

// Kind of the JSON value at the cursor.
enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// One step of the path from the top-level value to the value being decoded:
// a field name or a map key. Nodes live on the call stack of the binding
// code, so tracking the path costs no allocation.
struct PathNode {
  std::string_view name;
  const PathNode* parent;
};

class Decoder {
 public:
  // `text` must have passed Validate() and must outlive the decoder.
  explicit Decoder(std::string_view text);

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Kind of the value at the cursor.
  Kind Peek() const;

  // Each Read/Skip consumes the value at the cursor, which must be of the
  // kind named, and the white space after it.
  void ReadNull();
  bool ReadBool();
  // Replaces `*out` with the string's text: escapes resolved, each unpaired
  // surrogate escape and each byte of an invalid UTF-8 sequence as U+FFFD.
  void ReadString(std::string* out);
  // Reads an integer written without fraction or exponent that fits in 64
  // bits (-0 is 0). Otherwise records a type failure against `type_name`,
  // leaves `*out` unchanged and returns false.
  bool ReadInt64(int64_t* out, std::string_view type_name = "int64");
  // Returns the number's text as written.
  std::string_view ReadNumberText();
  // Skips any value, however deeply nested, without recursion.
  void SkipValue();

  // Object members: BeginObject() at '{', then while NextMember(&key) the
  // member's value is at the cursor and must be consumed before the next
  // call. `key` has its escapes resolved and stays valid until the next
  // call of NextMember.
  void BeginObject();
  bool NextMember(std::string_view* key);
  // Array elements: BeginArray() at '[', then while NextElement() an
  // element is at the cursor and must be consumed before the next call.
  void BeginArray();
  bool NextElement();

  // Records a type failure for the value at the cursor, which was expected
  // to be of `type_name`, and skips the value.
  void Mismatch(std::string_view type_name);

  // Counts `bytes` of decoded storage (an array element, a map entry)
  // against the decode's budget, kMaxDecodedElementBytes. Returns false,
  // and records the budget failure, once the budget is spent: the caller
  // then creates nothing more and skips what is left of its value.
  bool Charge(size_t bytes);
  // Skips the remaining elements of the array being read, its ']' included.
  void SkipRestOfArray();
  // Skips the remaining members of the object being read, its '}' included.
  void SkipRestOfObject();

  // Path of the value at the cursor, for failure messages.
  const PathNode* path() const { return path_; }
  void set_path(const PathNode* path) { path_ = path; }

  // Ok, the budget failure, or else the first type failure.
  const common::Status& status() const { return over_budget_ ? budget_status_ : status_; }

 private:
  void SkipWhitespace();
  void SkipString();
  void DecodeStringSlow(std::string* out);
  void RecordMismatch(std::string_view found, std::string_view type_name);

  const char* pos_;
  const char* end_;
  const PathNode* path_ = nullptr;
  std::string key_scratch_;  // decoded keys that hold escapes or non-ASCII
  common::Status status_;
  size_t charged_ = 0;
  bool over_budget_ = false;
  common::Status budget_status_;
};

// Names `name` as the current step of the decoder's path while in scope.
class ScopedPath {
 public:
  ScopedPath(Decoder& decoder, std::string_view name)
      : decoder_(decoder), node_{name, decoder.path()} {
    decoder_.set_path(&node_);
  }
  ~ScopedPath() { decoder_.set_path(node_.parent); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  Decoder& decoder_;
  PathNode node_;
};

}  // namespace common::json

#endif  // COMMON_JSON_DECODER_H_
