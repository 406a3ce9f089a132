// Making a foreign text (an API's error message, an HTML page, a server's
// reason) safe to print inside one log line.
#ifndef COMMON_ONE_LINE_H_
#define COMMON_ONE_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Longest foreign text printed in a log line, in bytes before escaping.
inline constexpr size_t kMaxLoggedTextBytes = 4096;

// `text` as it can stand in one log line: CR becomes the two characters
// "\r", LF "\n", and every other control character but tab (C0 and DEL)
// "\xHH"; the Unicode line breaks that some viewers start a line at, NEL
// (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029), written
// in UTF-8, become "\u0085", "\u2028" and "\u2029". So the text cannot start
// a line of its own. Other bytes, invalid UTF-8 included, are kept as they
// are. A text longer than `max_bytes` is cut at the last whole UTF-8
// character within them (before escaping) and followed by
// "...(N more bytes)".
std::string OneLine(std::string_view text, size_t max_bytes = kMaxLoggedTextBytes);

}  // namespace common

#endif  // COMMON_ONE_LINE_H_
