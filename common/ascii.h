// ASCII-only text helpers: case and white space of protocol text (header names,
// methods, schemes, host names), where the C library's locale must not
// matter and bytes outside ASCII pass unchanged.
#ifndef COMMON_ASCII_H_
#define COMMON_ASCII_H_

#include <string>
#include <string_view>

namespace common {

// `c` lower-cased when it is an ASCII capital letter (A-Z); any other byte
// unchanged.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `c` upper-cased when it is an ASCII small letter (a-z); any other byte
// unchanged.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with every ASCII capital letter lower-cased; other bytes unchanged.
std::string AsciiLower(std::string_view text);

// True when `a` and `b` are the same bytes once ASCII letters are compared
// without regard to case (A-Z equals a-z); bytes outside ASCII must match
// exactly. The comparison of header names, schemes, host names and of the
// algorithm names and flags in rule parameters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Sets of white space, each named after the rule it follows. JSON's own set
// is a table of the JSON scanner's (common/json/char_class.h); the rule
// parameters' blanks are the policy's (rule/policy.cpp).

// HTTP's optional white space (OWS), around header values and list items:
// space and horizontal tab.
inline constexpr std::string_view kHttpOptionalWhiteSpace = " \t";

// XML's white space (production S of XML 1.0), around the texts of the
// object store's XML replies: space, tab, carriage return, line feed.
inline constexpr std::string_view kXmlWhiteSpace = " \t\r\n";

// `text` without the bytes of `strip` at its start and at its end.
std::string_view Trim(std::string_view text, std::string_view strip = kHttpOptionalWhiteSpace);

// `text` without the bytes of `strip` at its end.
std::string_view TrimEnd(std::string_view text, std::string_view strip);

}  // namespace common

#endif  // COMMON_ASCII_H_
