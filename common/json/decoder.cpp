#include "common/json/decoder.h"

#include <charconv>
#include <vector>

#include "common/json/char_class.h"
#include "common/json/errors.h"
#include "common/utf8.h"

namespace common::json {
namespace {

using internal::kHexValue;
using internal::kPlainStringByte;
using internal::kWhitespace;

inline const unsigned char* Bytes(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

// The value of the four hex digits at `p` (checked by the scanner).
uint32_t Hex4(const char* p) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 4) | kHexValue[Bytes(p)[i]];
  return value;
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Resolves the escape at `p` (its backslash), appends its text to `*out`
// and returns the position after it. A \u escape that is a high surrogate
// is joined with a directly following low-surrogate escape; any surrogate
// left unpaired becomes U+FFFD.
const char* AppendEscape(const char* p, std::string* out) {
  switch (p[1]) {
    case 'b': out->push_back('\b'); return p + 2;
    case 'f': out->push_back('\f'); return p + 2;
    case 'n': out->push_back('\n'); return p + 2;
    case 'r': out->push_back('\r'); return p + 2;
    case 't': out->push_back('\t'); return p + 2;
    case 'u': break;
    default: out->push_back(p[1]); return p + 2;  // '"', '\\' or '/'
  }
  const uint32_t unit = Hex4(p + 2);
  if (IsHighSurrogate(unit)) {
    // The string is known to close, so p[6] exists, and p[7] when p[6] is a
    // backslash, and four hex digits after "\u".
    if (p[6] == '\\' && p[7] == 'u') {
      const uint32_t next = Hex4(p + 8);
      if (IsLowSurrogate(next)) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
        return p + 12;
      }
    }
    out->append(kReplacementUtf8);
    return p + 6;
  }
  if (IsLowSurrogate(unit)) {
    out->append(kReplacementUtf8);
  } else {
    AppendUtf8(unit, out);
  }
  return p + 6;
}

bool IsNumberByte(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// `text` as echoed in a failure message: whole when short, else its first
// kMaxEchoBytes bytes (never ending inside a UTF-8 character) and "...".
std::string_view Echo(std::string_view text, bool* cut) {
  *cut = text.size() > kMaxEchoBytes;
  if (!*cut) return text;
  size_t end = kMaxEchoBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void AppendEcho(std::string_view text, std::string* out) {
  bool cut = false;
  out->append(Echo(text, &cut));
  if (cut) out->append("...");
}

}  // namespace

Decoder::Decoder(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {
  SkipWhitespace();
}

void Decoder::SkipWhitespace() {
  while (pos_ < end_ && kWhitespace[Bytes(pos_)[0]]) ++pos_;
}

Kind Decoder::Peek() const {
  switch (*pos_) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    default: return Kind::kNumber;
  }
}

void Decoder::ReadNull() {
  pos_ += 4;
  SkipWhitespace();
}

bool Decoder::ReadBool() {
  const bool value = *pos_ == 't';
  pos_ += value ? 4 : 5;
  SkipWhitespace();
  return value;
}

void Decoder::ReadString(std::string* out) {
  const char* run_start = pos_ + 1;
  const char* p = run_start;
  while (kPlainStringByte[Bytes(p)[0]]) ++p;
  if (*p == '"') {  // the common case: nothing to resolve or check
    out->assign(run_start, p);
    pos_ = p + 1;
    SkipWhitespace();
    return;
  }
  out->assign(run_start, p);
  pos_ = p;
  DecodeStringSlow(out);
}

// Decodes the rest of a string from pos_, appending to `*out`.
void Decoder::DecodeStringSlow(std::string* out) {
  const char* p = pos_;
  for (;;) {
    const char* run_start = p;
    while (kPlainStringByte[Bytes(p)[0]]) ++p;
    out->append(run_start, p);
    const unsigned char c = Bytes(p)[0];
    if (c == '"') break;
    if (c == '\\') {
      p = AppendEscape(p, out);
      continue;
    }
    // c >= 0x80: keep a well-formed sequence, replace each other byte.
    const int length = Utf8SequenceLength(Bytes(p), Bytes(end_));
    if (length == 0) {
      out->append(kReplacementUtf8);
      ++p;
    } else {
      out->append(p, length);
      p += length;
    }
  }
  pos_ = p + 1;
  SkipWhitespace();
}

void Decoder::SkipString() {
  const char* p = pos_ + 1;
  for (;;) {
    const char c = *p;
    if (c == '"') break;
    p += c == '\\' ? 2 : 1;
  }
  pos_ = p + 1;
}

std::string_view Decoder::ReadNumberText() {
  const char* start = pos_;
  while (pos_ < end_ && IsNumberByte(Bytes(pos_)[0])) ++pos_;
  std::string_view text(start, pos_ - start);
  SkipWhitespace();
  return text;
}

bool Decoder::ReadInt64(int64_t* out, std::string_view type_name) {
  const std::string_view text = ReadNumberText();
  int64_t value = 0;
  // from_chars takes the longest integer prefix: the number is an integer
  // in range only when that prefix is all of it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    std::string found = "number ";
    AppendEcho(text, &found);
    RecordMismatch(found, type_name);
    return false;
  }
  *out = value;  // "-0" parses as 0
  return true;
}

void Decoder::SkipValue() {
  switch (*pos_) {
    case '"': SkipString(); break;
    case '{':
    case '[': {
      // Counting brackets is enough: the text is well formed, and brackets
      // inside strings are stepped over with the strings.
      int depth = 0;
      do {
        const char c = *pos_;
        if (c == '"') {
          SkipString();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++pos_;
      } while (depth > 0);
      break;
    }
    default:  // number or literal
      while (pos_ < end_ && (IsNumberByte(Bytes(pos_)[0]) || (*pos_ >= 'a' && *pos_ <= 'z'))) {
        ++pos_;
      }
  }
  SkipWhitespace();
}

void Decoder::BeginObject() {
  ++pos_;
  SkipWhitespace();
}

bool Decoder::NextMember(std::string_view* key) {
  if (*pos_ == ',') {
    ++pos_;
    SkipWhitespace();
  }
  if (*pos_ == '}') {
    ++pos_;
    SkipWhitespace();
    return false;
  }
  const char* start = pos_ + 1;
  const char* p = start;
  while (kPlainStringByte[Bytes(p)[0]]) ++p;
  if (*p == '"') {  // plain ASCII key: use it in place
    *key = std::string_view(start, p - start);
    pos_ = p + 1;
    SkipWhitespace();
  } else {
    key_scratch_.assign(start, p);
    pos_ = p;
    DecodeStringSlow(&key_scratch_);
    *key = key_scratch_;
  }
  ++pos_;  // ':'
  SkipWhitespace();
  return true;
}

void Decoder::BeginArray() {
  ++pos_;
  SkipWhitespace();
}

bool Decoder::NextElement() {
  if (*pos_ == ',') {
    ++pos_;
    SkipWhitespace();
  }
  if (*pos_ == ']') {
    ++pos_;
    SkipWhitespace();
    return false;
  }
  return true;
}

void Decoder::Mismatch(std::string_view type_name) {
  switch (Peek()) {
    case Kind::kNumber: {
      std::string found = "number ";
      AppendEcho(ReadNumberText(), &found);
      RecordMismatch(found, type_name);
      return;
    }
    case Kind::kString: RecordMismatch("string", type_name); break;
    case Kind::kObject: RecordMismatch("object", type_name); break;
    case Kind::kArray: RecordMismatch("array", type_name); break;
    case Kind::kBool: RecordMismatch("bool", type_name); break;
    case Kind::kNull: RecordMismatch("null", type_name); break;
  }
  SkipValue();
}

void Decoder::RecordMismatch(std::string_view found, std::string_view type_name) {
  if (!status_.ok()) return;  // only the first failure is reported
  std::vector<std::string_view> steps;
  for (const PathNode* node = path_; node != nullptr; node = node->parent) {
    steps.push_back(node->name);
  }
  std::string message = "cannot decode ";
  message.append(found);
  if (steps.empty()) {
    message.append(" into value");
  } else {
    message.append(" into field ");
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (step != steps.rbegin()) message.push_back('.');
      AppendEcho(*step, &message);
    }
  }
  message.append(" of type ");
  message.append(type_name);
  status_ = Status::Error(kTypeError, std::move(message));
}

bool Decoder::Charge(size_t bytes) {
  if (over_budget_) return false;
  if (bytes <= kMaxDecodedElementBytes - charged_) {
    charged_ += bytes;
    return true;
  }
  over_budget_ = true;
  budget_status_ = Status::Error(kBudgetError, "JSON value needs more than " +
                                                   std::to_string(kMaxDecodedElementBytes) +
                                                   " bytes of elements to decode");
  return false;
}

void Decoder::SkipRestOfArray() {
  while (NextElement()) SkipValue();
}

void Decoder::SkipRestOfObject() {
  std::string_view key;
  while (NextMember(&key)) SkipValue();
}

}  // namespace common::json
