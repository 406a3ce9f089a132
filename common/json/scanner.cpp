#include "common/json/scanner.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/json/char_class.h"
#include "common/json/errors.h"

namespace common::json {
namespace {

using internal::IsDigit;
using internal::kHexValue;
using internal::kPlainStringByte;
using internal::kWhitespace;

// The offending byte as a quoted character: printable ASCII as itself,
// everything else as \xNN, so the message is plain ASCII.
std::string QuoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "'\\x%02x'", c);
  return buffer;
}

// Which container a nesting level is, one bit per level, so the full depth
// fits in a fixed buffer on the stack.
class ContainerStack {
 public:
  int depth() const { return depth_; }
  bool Push(bool is_object) {
    if (depth_ == kMaxDepth) return false;
    uint64_t& word = bits_[depth_ / 64];
    const uint64_t mask = uint64_t{1} << (depth_ % 64);
    word = is_object ? (word | mask) : (word & ~mask);
    ++depth_;
    return true;
  }
  void Pop() { --depth_; }
  bool TopIsObject() const { return (bits_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

 private:
  uint64_t bits_[(kMaxDepth + 63) / 64];
  int depth_ = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  Status Run();

 private:
  // What follows a complete value.
  enum class Next { kValue, kDone, kFailed };

  bool ScanValue(bool* opened_container);
  Next AfterValue();
  bool OpenContainer(bool is_object);
  bool ScanKey();
  bool ScanString();
  bool ScanEscape();
  bool ScanNumber();
  bool ScanDigits(const char* context);
  bool ScanLiteral(const char* word);

  void SkipWhitespace() {
    while (p_ < end_ && kWhitespace[*p_]) ++p_;
  }
  bool UnexpectedEnd() {
    status_ = Status::Error(kSyntaxError, kUnexpectedEnd);
    return false;
  }
  bool Invalid(const unsigned char* at, const std::string& context) {
    status_ = Status::Error(kSyntaxError, "invalid character " + QuoteByte(*at) + " " + context +
                                              " at offset " + std::to_string(at - begin_));
    return false;
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  ContainerStack stack_;
  Status status_;
};

Status Scanner::Run() {
  SkipWhitespace();
  for (;;) {
    bool opened_container = false;
    if (!ScanValue(&opened_container)) return status_;
    if (opened_container) continue;  // its first member or element follows
    switch (AfterValue()) {
      case Next::kValue: continue;
      case Next::kDone: return Status();
      case Next::kFailed: return status_;
    }
  }
}

// Scans the value at p_. A scalar is consumed whole; for '{' or '[' only the
// opening (and, for an object, the first key) is consumed and
// `*opened_container` is set, unless the container is empty.
bool Scanner::ScanValue(bool* opened_container) {
  if (p_ == end_) return UnexpectedEnd();
  switch (*p_) {
    case '{':
    case '[': {
      const bool is_object = *p_ == '{';
      if (!OpenContainer(is_object)) return false;
      if (p_ == end_) return UnexpectedEnd();
      if (*p_ == (is_object ? '}' : ']')) {
        ++p_;
        stack_.Pop();
        return true;
      }
      *opened_container = true;
      return is_object ? ScanKey() : true;
    }
    case '"': return ScanString();
    case 't': return ScanLiteral("true");
    case 'f': return ScanLiteral("false");
    case 'n': return ScanLiteral("null");
    default:
      if (*p_ == '-' || IsDigit(*p_)) return ScanNumber();
      return Invalid(p_, "looking for beginning of value");
  }
}

bool Scanner::OpenContainer(bool is_object) {
  if (!stack_.Push(is_object)) {
    status_ = Status::Error(kSyntaxError, "nesting deeper than " + std::to_string(kMaxDepth) +
                                              " levels at offset " + std::to_string(p_ - begin_));
    return false;
  }
  ++p_;
  SkipWhitespace();
  return true;
}

// Closes the containers that end after a value and finds what comes next.
Scanner::Next Scanner::AfterValue() {
  for (;;) {
    SkipWhitespace();
    if (stack_.depth() == 0) {
      if (p_ == end_) return Next::kDone;
      Invalid(p_, "after top-level value");
      return Next::kFailed;
    }
    if (p_ == end_) {
      UnexpectedEnd();
      return Next::kFailed;
    }
    const bool in_object = stack_.TopIsObject();
    if (*p_ == ',') {
      ++p_;
      SkipWhitespace();
      if (in_object && !ScanKey()) return Next::kFailed;
      return Next::kValue;
    }
    if (*p_ == (in_object ? '}' : ']')) {
      ++p_;
      stack_.Pop();
      continue;
    }
    Invalid(p_, in_object ? "after object key:value pair" : "after array element");
    return Next::kFailed;
  }
}

// Scans `"key" :` and the white space after it.
bool Scanner::ScanKey() {
  if (p_ == end_) return UnexpectedEnd();
  if (*p_ != '"') return Invalid(p_, "looking for beginning of object key string");
  if (!ScanString()) return false;
  SkipWhitespace();
  if (p_ == end_) return UnexpectedEnd();
  if (*p_ != ':') return Invalid(p_, "after object key");
  ++p_;
  SkipWhitespace();
  return true;
}

bool Scanner::ScanString() {
  ++p_;  // opening quote
  for (;;) {
    while (p_ < end_ && (kPlainStringByte[*p_] || *p_ >= 0x80)) ++p_;
    if (p_ == end_) return UnexpectedEnd();
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\') return Invalid(p_, "in string literal");  // raw control byte
    if (!ScanEscape()) return false;
  }
}

bool Scanner::ScanEscape() {
  ++p_;  // backslash
  if (p_ == end_) return UnexpectedEnd();
  switch (*p_) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': ++p_; return true;
    case 'u':
      ++p_;
      for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_) return UnexpectedEnd();
        if (kHexValue[*p_] < 0) return Invalid(p_, "in \\u hexadecimal character escape");
      }
      return true;
    default: return Invalid(p_, "in string escape code");
  }
}

bool Scanner::ScanNumber() {
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) return UnexpectedEnd();
    if (!IsDigit(*p_)) return Invalid(p_, "in numeric literal");
  }
  if (*p_ == '0') {
    ++p_;  // no leading zeros: a digit after it ends the number
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!ScanDigits("after decimal point in numeric literal")) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!ScanDigits("in exponent of numeric literal")) return false;
  }
  return true;
}

// Scans one or more digits.
bool Scanner::ScanDigits(const char* context) {
  if (p_ == end_) return UnexpectedEnd();
  if (!IsDigit(*p_)) return Invalid(p_, context);
  while (p_ < end_ && IsDigit(*p_)) ++p_;
  return true;
}

bool Scanner::ScanLiteral(const char* word) {
  ++p_;  // first letter, already matched
  for (const char* expected = word + 1; *expected != '\0'; ++expected, ++p_) {
    if (p_ == end_) return UnexpectedEnd();
    if (*p_ != static_cast<unsigned char>(*expected)) {
      return Invalid(p_, std::string("in literal ") + word + " (expecting '" + *expected + "')");
    }
  }
  return true;
}

}  // namespace

Status Validate(std::string_view text) { return Scanner(text).Run(); }

}  // namespace common::json
