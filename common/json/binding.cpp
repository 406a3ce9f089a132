/*
 * Matches JSON keys to field names without regard to ASCII case, and encodes field keys ahead of
 * time so that writing a record can copy them as they are.
 */
#include "common/json/binding.h"

#include "common/ascii.h"

namespace common::json {
namespace {

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds to k
constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds to s

}  // namespace

bool KeyMatchesIgnoringCase(std::string_view key, std::string_view name) {
  // Two indexes are needed because a folded sign takes two or three bytes in the key but one in
  // the name.
  size_t k = 0;
  size_t n = 0;
  while (k < key.size() && n < name.size()) {
    const auto key_byte = static_cast<unsigned char>(key[k]);
    const char name_lower = AsciiLower(name[n]);
    if (key_byte < 0x80) {
      if (AsciiLower(key[k]) != name_lower) return false;
      ++k;
    } else if (name_lower == 'k' && key.substr(k, kKelvinSign.size()) == kKelvinSign) {
      k += kKelvinSign.size();
    } else if (name_lower == 's' && key.substr(k, kLongS.size()) == kLongS) {
      k += kLongS.size();
    } else {
      // Other non-ASCII bytes must match exactly; their case is not folded.
      if (key_byte != static_cast<unsigned char>(name[n])) return false;
      ++k;
    }
    ++n;
  }
  // Both must be used up, or "tag" would match "tags".
  return k == key.size() && n == name.size();
}

namespace internal {

std::string EncodedKeyPrefix(std::string_view name) {
  std::string prefix;
  Writer(&prefix).Key(name);
  return prefix;
}

}  // namespace internal
}  // namespace common::json
