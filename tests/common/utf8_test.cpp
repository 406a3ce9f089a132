#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

int SequenceLength(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return Utf8SequenceLength(p, p + bytes.size());
}

TEST(Utf8Test, SequenceLengthAcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    int length;
  };
  const Case cases[] = {
      {"\xC3\xA9", 2},          // U+00E9
      {"\xE2\x80\xA8", 3},      // U+2028
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
      {"\xC3\xA9x", 2},         // what follows is not counted
      {"\x80", 0},              // a stray continuation byte
      {"\xC0\xAF", 0},          // overlong
      {"\xE0\x9F\xBF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xE2\x80", 0},  // cut off by the end
      {"\xC3x", 0},     // no continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(SequenceLength(c.bytes), c.length) << c.length;
}

TEST(Utf8Test, AppendWritesEachLengthOfSequence) {
  std::string out;
  for (uint32_t code_point : {0x41u, 0xE9u, 0x2028u, 0x1F600u}) AppendUtf8(code_point, &out);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80");
  EXPECT_EQ(SequenceLength(kReplacementUtf8), 3);
}

}  // namespace
}  // namespace common
