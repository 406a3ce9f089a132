#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-TYPE: X-Cos-Acl @[`{"), "content-type: x-cos-acl @[`{");
  // Bytes outside ASCII (here U+212A, KELVIN SIGN, and a Latin-1 capital)
  // are no letters to this program: they pass unchanged.
  EXPECT_EQ(AsciiLower("\xE2\x84\xAA\xC3\x89Z"), "\xE2\x84\xAA\xC3\x89z");
  EXPECT_EQ(AsciiUpper('g'), 'G');
  EXPECT_EQ(AsciiUpper('{'), '{');
  EXPECT_EQ(AsciiLower('@'), '@');
}

TEST(AsciiTest, TrimTakesTheGivenBytesFromBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \tvalue with  inner blanks\t ", "value with  inner blanks"},
      {"value\r\n", "value\r\n"},  // only blanks by default
      {" \t \t", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << c.text;
  EXPECT_EQ(Trim("--x-y--", "-"), "x-y");
  EXPECT_EQ(TrimEnd(" value \r\n", " \r\n"), " value");
  EXPECT_EQ(TrimEnd("\r\n", "\r\n"), "");
}

}  // namespace
}  // namespace common
