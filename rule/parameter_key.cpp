/*
 * Reduces a parameter key to a form in which look-alike spellings compare equal, and renders a key
 * so that hidden differences show. Both public functions walk the text with DecodeAt, one
 * character or malformed byte at a time. NormalisedParameterKey then drops invisible characters
 * and separators, folds compatibility forms to ASCII and lower-cases the result.
 * VisibleParameterKey drops nothing itself: it escapes what is outside ASCII and leaves the rest
 * to OneLine.
 */
#include "rule/parameter_key.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/ascii.h"
#include "common/one_line.h"
#include "common/utf8.h"

namespace rule {
namespace {

// One decoded character, or a byte that starts no well-formed sequence
// (kept as the byte itself, flagged so that it is not folded).
struct Character {
  uint32_t code_point;
  int length;
  bool malformed;
};

// `at` must be less than the size of `text`, as the first byte is read unchecked. The returned
// length is at least 1, so a caller that advances by it comes to the end.
Character DecodeAt(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (p[0] < 0x80) return {p[0], 1, false};
  const int length = common::Utf8SequenceLength(p, end);
  if (length == 0) return {p[0], 1, true};
  // The mask removes the length marker of the lead byte: length 2 keeps five bits (0x1F), length 3
  // four and length 4 three. Each following byte then adds six bits, so E2 80 8B becomes 0x200B.
  uint32_t code_point = p[0] & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i) code_point = (code_point << 6) | (p[i] & 0x3F);
  return {code_point, length, false};
}

bool InRange(uint32_t c, uint32_t first, uint32_t last) { return c >= first && c <= last; }

// Unicode White_Space, the format characters (general category Cf) and
// the other controls (Cc).
bool IsInvisible(uint32_t c) {
  return c < 0x20 || InRange(c, 0x7F, 0xA0) || c == 0xAD || c == 0x34F || c == 0x61C ||
         InRange(c, 0x600, 0x605) || c == 0x6DD || c == 0x70F || c == 0x1680 ||
         InRange(c, 0x180B, 0x180E) || InRange(c, 0x2000, 0x200F) || InRange(c, 0x2028, 0x202F) ||
         InRange(c, 0x205F, 0x206F) || c == 0x3000 || c == 0x3164 || InRange(c, 0xFE00, 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || InRange(c, 0xFFF9, 0xFFFB) || c == 0x110BD ||
         InRange(c, 0x1BCA0, 0x1BCA3) || InRange(c, 0x1D173, 0x1D17A) || c == 0xE0001 ||
         InRange(c, 0xE0020, 0xE007F) || InRange(c, 0xE0100, 0xE01EF);
}

// "_", "-", "." and the characters that stand for them: dashes, hyphens,
// minus signs, connector punctuation, dot leaders and middle dots.
bool IsSeparator(uint32_t c) {
  return c == '_' || c == '-' || c == '.' || c == 0xB7 || InRange(c, 0x2010, 0x2015) ||
         InRange(c, 0x2024, 0x2027) || InRange(c, 0x203F, 0x2040) || c == 0x2043 || c == 0x2054 ||
         c == 0x2212 || c == 0x2E31 || c == 0x30FB || InRange(c, 0xFE33, 0xFE34) ||
         InRange(c, 0xFE4D, 0xFE4F) || c == 0xFE52 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D ||
         c == 0xFF0E || c == 0xFF3F || c == 0xFF65;
}

// The letter at `index` (0-51) of a run of A-Z then a-z.
char LatinLetter(uint32_t index) {
  // Callers keep `index` within 0-51; 26 gives 'a'.
  return static_cast<char>(index < 26 ? 'A' + index : 'a' + (index - 26));
}

// The single letter or digit that a letterlike symbol stands for.
std::optional<char> LetterlikeSymbol(uint32_t c) {
  // An inclusive range of code points that share one letter, such as the three forms of H from
  // U+210B to U+210D.
  struct Fold {
    uint32_t first, last;
    char ascii;
  };
  static constexpr Fold kFolds[] = {
      {0x2102, 0x2102, 'C'}, {0x210A, 0x210A, 'g'}, {0x210B, 0x210D, 'H'}, {0x210E, 0x210F, 'h'},
      {0x2110, 0x2111, 'I'}, {0x2112, 0x2112, 'L'}, {0x2113, 0x2113, 'l'}, {0x2115, 0x2115, 'N'},
      {0x2119, 0x2119, 'P'}, {0x211A, 0x211A, 'Q'}, {0x211B, 0x211D, 'R'}, {0x2124, 0x2124, 'Z'},
      {0x2128, 0x2128, 'Z'}, {0x212A, 0x212A, 'K'}, {0x212C, 0x212C, 'B'}, {0x212D, 0x212D, 'C'},
      {0x212F, 0x212F, 'e'}, {0x2130, 0x2130, 'E'}, {0x2131, 0x2131, 'F'}, {0x2133, 0x2133, 'M'},
      {0x2134, 0x2134, 'o'}, {0x2139, 0x2139, 'i'}, {0x2145, 0x2145, 'D'}, {0x2146, 0x2146, 'd'},
      {0x2147, 0x2147, 'e'}, {0x2148, 0x2148, 'i'}, {0x2149, 0x2149, 'j'}, {0x017F, 0x017F, 's'},
      {0x00B2, 0x00B2, '2'}, {0x00B3, 0x00B3, '3'}, {0x00B9, 0x00B9, '1'}, {0x2070, 0x2070, '0'},
      {0x2071, 0x2071, 'i'}, {0x207F, 0x207F, 'n'},
  };
  for (const Fold& fold : kFolds) {
    if (InRange(c, fold.first, fold.last)) return fold.ascii;
  }
  return std::nullopt;
}

// The ASCII text that a compatibility form of Latin letters or digits
// stands for, or nothing when `c` is no such form.
std::optional<std::string> CompatibilityFold(uint32_t c) {
  // Full-width forms follow the order of ASCII from "!" on, so U+FF2B gives 0x4B, "K".
  if (InRange(c, 0xFF01, 0xFF5E)) return std::string(1, static_cast<char>(c - 0xFF01 + 0x21));
  // The range holds 13 alphabets of 52 letters in a row, and the remainder picks the letter
  // whatever the style: U+1D434 is offset 52, which wraps to 0, "A".
  if (InRange(c, 0x1D400, 0x1D6A3)) return std::string(1, LatinLetter((c - 0x1D400) % 52));
  // Five styles of ten digits each, so offset 10 (U+1D7D8) is "0" again.
  if (InRange(c, 0x1D7CE, 0x1D7FF))
    return std::string(1, static_cast<char>('0' + (c - 0x1D7CE) % 10));
  if (InRange(c, 0x24B6, 0x24E9)) return std::string(1, LatinLetter(c - 0x24B6));
  if (InRange(c, 0x2460, 0x2468)) return std::string(1, static_cast<char>('1' + (c - 0x2460)));
  if (c == 0x24EA) return "0";
  // Superscripts 0 to 3 lie outside this run and are found by LetterlikeSymbol.
  if (InRange(c, 0x2074, 0x2079)) return std::string(1, static_cast<char>('4' + (c - 0x2074)));
  if (InRange(c, 0x2080, 0x2089)) return std::string(1, static_cast<char>('0' + (c - 0x2080)));
  if (InRange(c, 0x1F130, 0x1F149)) return std::string(1, static_cast<char>('A' + (c - 0x1F130)));
  if (InRange(c, 0x1F150, 0x1F169)) return std::string(1, static_cast<char>('A' + (c - 0x1F150)));
  if (InRange(c, 0x1F170, 0x1F189)) return std::string(1, static_cast<char>('A' + (c - 0x1F170)));
  // Indexed by the offset from U+FB00, so the order and number of entries must match the range
  // tested below.
  static constexpr const char* kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (InRange(c, 0xFB00, 0xFB06)) return std::string(kLigatures[c - 0xFB00]);
  // Comes last, for symbols that lie outside the regular runs above.
  if (std::optional<char> letter = LetterlikeSymbol(c)) return std::string(1, *letter);
  return std::nullopt;
}

}  // namespace

std::string NormalisedParameterKey(std::string_view key) {
  std::string normalised;
  for (size_t at = 0; at < key.size();) {
    const Character character = DecodeAt(key, at);
    // Kept as a view of the original bytes, so that a character with no fold is copied without
    // encoding it again.
    const std::string_view bytes = key.substr(at, static_cast<size_t>(character.length));
    at += static_cast<size_t>(character.length);
    // A malformed byte is not a code point: tested as one, 0xA0 would be dropped as a no-break
    // space.
    if (character.malformed) {
      normalised.append(bytes);
      continue;
    }
    const uint32_t c = character.code_point;
    // Dropped characters leave no gap, so "KMS_Key", "kms-key" and "KMS Key" all become "kmskey".
    if (IsInvisible(c) || c == ' ' || IsSeparator(c)) continue;
    std::optional<std::string> folded = CompatibilityFold(c);
    if (folded && folded->size() == 1 && IsSeparator(static_cast<unsigned char>((*folded)[0]))) {
      continue;
    }
    // Lower-casing follows the fold, so a full-width "K" becomes "K" and then "k", the same as a
    // plain one.
    normalised += folded ? common::AsciiLower(*folded) : common::AsciiLower(bytes);
  }
  return normalised;
}

std::string VisibleParameterKey(std::string_view key, size_t max_bytes) {
  std::string escaped;
  for (size_t at = 0; at < key.size();) {
    const Character character = DecodeAt(key, at);
    at += static_cast<size_t>(character.length);
    // ASCII passes through unescaped, control characters included; those are left to OneLine
    // below.
    if (character.code_point < 0x80 && !character.malformed) {
      escaped.push_back(static_cast<char>(character.code_point));
      continue;
    }
    char text[16];
    std::snprintf(text, sizeof(text), character.malformed ? "\\x%02X" : "\\u%04X",
                  static_cast<unsigned>(character.code_point));
    escaped += text;
  }
  // The limit applies to the escaped text, in which one character may take six bytes or more.
  return common::OneLine(escaped, max_bytes);
}

}  // namespace rule
