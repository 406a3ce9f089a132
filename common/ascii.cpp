/*
 * Lower-cases, compares and trims byte strings; the trims return views into the caller's text,
 * which must outlive them.
 */
#include "common/ascii.h"

namespace common {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text, std::string_view strip) {
  size_t first = text.find_first_not_of(strip);
  // Empty text, or nothing but strippable bytes: the result is an empty view at the text's end.
  if (first == std::string_view::npos) return text.substr(text.size());
  return TrimEnd(text.substr(first), strip);
}

std::string_view TrimEnd(std::string_view text, std::string_view strip) {
  size_t last = text.find_last_not_of(strip);
  // Index to length: "ab " has last 1, so two bytes stay.
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

}  // namespace common
