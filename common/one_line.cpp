#include "common/one_line.h"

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

}  // namespace

std::string OneLine(std::string_view text, size_t max_bytes) {
  const size_t cut = CutPoint(text, max_bytes);
  std::string line;
  line.reserve(cut + 32);
  for (char c : text.substr(0, cut)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') {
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
