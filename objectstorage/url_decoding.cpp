/*
 * Undoes percent escapes in one pass, with a flag deciding whether "+" becomes a space; one bad
 * escape fails the whole text.
 */
#include "objectstorage/url_decoding.h"

namespace objectstorage {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so index 0 + 2 fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> FormDecode(std::string_view text) { return Unescape(text, true); }

std::optional<std::string> PathDecode(std::string_view text) { return Unescape(text, false); }

}  // namespace objectstorage
