#include "common/one_line.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(OneLineTest, NoTextCanStartALineOfItsOwn) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"plain text, tab\tand \xc3\xa9", "plain text, tab\tand \xc3\xa9"},
      {"<html>\r\n<body>Bad\ngateway</body>", "<html>\\r\\n<body>Bad\\ngateway</body>"},
      {"forged\n2026/01/01 00:00:00 line", "forged\\n2026/01/01 00:00:00 line"},
      {std::string("nul\0, vt\v, ff\f, esc\x1b, del\x7f", 26),
       "nul\\x00, vt\\x0b, ff\\x0c, esc\\x1b, del\\x7f"},
      // The Unicode line breaks: NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
      {"a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9"
       "d",
       "a\\u0085b\\u2028c\\u2029d"},
      {"\xe2\x80\xa8\xe2\x80\xa8\n", "\\u2028\\u2028\\n"},
      // Their neighbours in UTF-8, and their bytes alone, stay as they are.
      {"\xc2\x84 \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \xe2\x80\xa8\x85",
       "\xc2\x84 \xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa \\u2028\x85"},
      {"\x85 \xe2\x80 \xc2", "\x85 \xe2\x80 \xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.text), c.line);
}

TEST(OneLineTest, LongTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(OneLine("abcdef", 4), "abcd...(2 more bytes)");
  // "\xc3\xa9" (é) would be split by a cut after 4 bytes.
  EXPECT_EQ(OneLine("abc\xc3\xa9xyz", 4), "abc...(5 more bytes)");
  EXPECT_EQ(OneLine("abc\xc3\xa9xyz", 5), "abc\xc3\xa9...(3 more bytes)");
  // A line separator cut through is dropped whole, not left half escaped.
  EXPECT_EQ(OneLine("ab\xe2\x80\xa8yz", 4), "ab...(5 more bytes)");
  EXPECT_EQ(OneLine("ab\xe2\x80\xa8yz", 5), "ab\\u2028...(2 more bytes)");
  const std::string huge(10 << 20, '\n');
  const std::string line = OneLine(huge);
  EXPECT_EQ(line.size(), 2 * kMaxLoggedTextBytes + std::string("...(10481664 more bytes)").size());
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace common
