#include "common/one_line.h"

#include <utility>

namespace common {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the longest prefix of `text` within `max_bytes` that does
// not end inside a UTF-8 character.
size_t CutPoint(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t cut = max_bytes;
  // At most three continuation bytes belong to the character cut through.
  for (int steps = 0; steps < 4 && cut > 0 && IsContinuationByte(text[cut]); ++steps) --cut;
  return cut;
}

// The escape of the Unicode line break that `text` starts with (in UTF-8),
// and its length in bytes; {"", 0} when it starts with none.
std::pair<std::string_view, size_t> UnicodeLineBreak(std::string_view text) {
  if (text.substr(0, 2) == "\xc2\x85") return {"\\u0085", 2};
  if (text.substr(0, 3) == "\xe2\x80\xa8") return {"\\u2028", 3};
  if (text.substr(0, 3) == "\xe2\x80\xa9") return {"\\u2029", 3};
  return {"", 0};
}

}  // namespace

std::string OneLine(std::string_view text, size_t max_bytes) {
  const size_t cut = CutPoint(text, max_bytes);
  std::string line;
  line.reserve(cut + 32);
  const std::string_view kept = text.substr(0, cut);
  for (size_t i = 0; i < kept.size(); ++i) {
    const char c = kept[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (const auto [escape, length] = UnicodeLineBreak(kept.substr(i)); length > 0) {
      line += escape;
      i += length - 1;
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line.push_back(kHex[u >> 4]);
      line.push_back(kHex[u & 0xf]);
    } else {
      line.push_back(c);
    }
  }
  if (cut < text.size()) line += "...(" + std::to_string(text.size() - cut) + " more bytes)";
  return line;
}

}  // namespace common
