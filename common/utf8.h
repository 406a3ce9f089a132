// Reading and writing UTF-8 sequences: the JSON reader and writer use them,
// and so does the rule parameters' key normalisation.
#ifndef COMMON_UTF8_H_
#define COMMON_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Length (2 to 4) of the well-formed UTF-8 sequence that starts at `p`, a
// byte of 0x80 or above, or 0 when no well-formed sequence starts there
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, or cut
// off by `end`). Callers replace such a byte alone and go on with the next
// one, so each byte of a broken sequence counts as one bad character.
inline int Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = p[0];
  const ptrdiff_t available = end - p;
  auto continuation = [](unsigned byte) { return (byte & 0xC0) == 0x80; };
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return available >= 2 && continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (available < 3) return 0;
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (available < 4) return 0;
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// Appends `code_point` (at most U+10FFFF, not a surrogate) in UTF-8.
inline void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (code_point >> 6)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out->append(bytes, 2);
  } else if (code_point < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (code_point >> 12)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out->append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (code_point >> 18)),
                          static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out->append(bytes, 4);
  }
}

}  // namespace common

#endif  // COMMON_UTF8_H_
