// Byte classification tables shared by the scanner and the decoder, so the
// inner loops cost one table load per byte.
#ifndef COMMON_JSON_CHAR_CLASS_H_
#define COMMON_JSON_CHAR_CLASS_H_

#include <array>
#include <cstdint>

namespace common::json::internal {

// Bytes that a string literal may hold as they are, except bytes of 0x80
// and above, which the scanner accepts but the decoder must check as UTF-8.
inline constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

// The four white-space bytes of JSON's grammar (space, tab, line feed,
// carriage return), as a table for the scanner's inner loops.
inline constexpr std::array<bool, 256> kWhitespace = [] {
  std::array<bool, 256> table{};
  table[' '] = table['\t'] = table['\n'] = table['\r'] = true;
  return table;
}();

inline constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> table{};
  for (auto& value : table) value = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<int8_t>(c - 'A' + 10);
  return table;
}();

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace common::json::internal

#endif  // COMMON_JSON_CHAR_CLASS_H_
