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

TEST(AsciiTest, EqualsIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Content-MD5", "content-md5"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Content-MD5", "content-md"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xc3\x89", "\xc3\xa9"));
  // The rule parameters' algorithm names and flags.
  EXPECT_TRUE(EqualsIgnoringAsciiCase("kms", "KMS"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("True", "true"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  // Only letters fold: '@' and '`' sit beside 'A' and 'a' but are no case
  // pair, and U+212A (KELVIN SIGN) is not the letter K here.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xE2\x84\xAAMS", "KMS"));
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
  // XML's white space takes line ends too, HTTP's does not.
  EXPECT_EQ(Trim("\r\n\tAES256 \r\n", kXmlWhiteSpace), "AES256");
  EXPECT_EQ(Trim("\r\n\tAES256 \r\n", kHttpOptionalWhiteSpace), "\r\n\tAES256 \r\n");
  EXPECT_EQ(TrimEnd(" value \r\n", " \r\n"), " value");
  EXPECT_EQ(TrimEnd("\r\n", "\r\n"), "");
}

}  // namespace
}  // namespace common
