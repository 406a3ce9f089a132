// Telling a parameter key from a near miss: the normalisation that reads a
// key as a person would, and how a key is shown in a reason.
#include "rule/parameter_key.h"

#include <gtest/gtest.h>

#include <string>

namespace rule {
namespace {

TEST(ParameterKeyTest, KeysReadAsAPersonReadsThem) {
  struct Case {
    const char* key;
    const char* normalised;
  };
  const Case cases[] = {
      {"SSEAlgorithm", "ssealgorithm"},
      {" SSE Algorithm\t", "ssealgorithm"},
      {"SSE_Algorithm", "ssealgorithm"},
      {"KMS.Master-Key_ID", "kmsmasterkeyid"},
      {"SSE\xc2\xa0"
       "Algorithm",
       "ssealgorithm"},                              // no-break space
      {"\xef\xbb\xbfSSEAlgorithm", "ssealgorithm"},  // byte-order mark
      {"SSE\xe2\x80\x8b"
       "Algorithm",
       "ssealgorithm"},                             // zero-width space
      {"\xef\xbc\xb3SEAlgorithm", "ssealgorithm"},  // full-width S
      {"\xe2\x93\x88SEAlgorithm", "ssealgorithm"},  // circled S
      {"SSE\xe2\x80\x94"
       "Algorithm",
       "ssealgorithm"},                        // em dash
      {"\xd0\x90nnotate", "\xd0\x90nnotate"},  // Cyrillic A stays
      {"Annotate\xff", "annotate\xff"},        // a stray byte stays
  };
  for (const Case& c : cases) EXPECT_EQ(NormalisedParameterKey(c.key), c.normalised) << c.key;
}

TEST(ParameterKeyTest, InvisibleDifferencesShowInReasons) {
  EXPECT_EQ(VisibleParameterKey("sseAlgorithm", 64), "sseAlgorithm");
  EXPECT_EQ(VisibleParameterKey("SSEAlgorithm\xc2\xa0", 64), "SSEAlgorithm\\u00A0");
  EXPECT_EQ(VisibleParameterKey("\xef\xbb\xbfKey", 64), "\\uFEFFKey");
  EXPECT_EQ(VisibleParameterKey("Key\xff", 64), "Key\\xFF");
  EXPECT_EQ(VisibleParameterKey("a\nb", 64), "a\\nb");
  EXPECT_EQ(VisibleParameterKey(std::string(100, 'k'), 8), "kkkkkkkk...(92 more bytes)");
}

}  // namespace
}  // namespace rule
