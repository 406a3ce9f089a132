// Syntax checking: the conformance corpus, failure messages and nesting.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "tests/common/json/test_records.h"

namespace common::json {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the bytes reach the scanner untranslated. A file that is empty or can't
// be opened gives an empty string, which Validate then reports as a syntax failure.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ScannerTest, ConformanceCorpus) {
  const fs::path folder = fs::path(RULE_SHARED_TESTDATA) / "jsontestsuite";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  int checked = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = ReadFile(entry.path());
    const Status status = Validate(text);
    // The first letter of the file name states the expected verdict: y must be accepted, n must be
    // rejected as a syntax failure, i may go either way.
    switch (name[0]) {
      case 'y': EXPECT_TRUE(status.ok()) << name << ": " << status.message(); break;
      case 'n': EXPECT_EQ(status.kind(), kSyntaxError) << name; break;
      case 'i': {
        // Either outcome is allowed; decoding must simply survive it.
        testing::Sample sample;
        const Status decoded = Decode(text, &sample);
        // Decode has to agree with Validate on rejected text. When Validate accepts, the result is
        // left open, since valid JSON may still not fit Sample.
        if (!status.ok()) {
          EXPECT_EQ(decoded.kind(), kSyntaxError) << name;
        }
        break;
      }
      // This continues the outer loop, so a file with another first letter is not counted.
      default: continue;
    }
    ++checked;
  }
  // Keeps an empty or cut-down corpus folder from passing with little or nothing checked.
  EXPECT_GT(checked, 300);
}

struct SyntaxCase {
  const char* text;
  const char* message;
};

// Truncated inputs of different lengths share one message without a position, while a bad
// character is named with its zero-based byte offset. "01" fails at offset 1 because 0 is already
// a complete number.
TEST(ScannerTest, FailureMessages) {
  const SyntaxCase cases[] = {
      {"", kUnexpectedEnd},
      {" \t\r\n", kUnexpectedEnd},
      {"{", kUnexpectedEnd},
      {"[1,", kUnexpectedEnd},
      {"{\"a\"", kUnexpectedEnd},
      {"{\"a\":", kUnexpectedEnd},
      {"{\"a\":1", kUnexpectedEnd},
      {"\"abc", kUnexpectedEnd},
      {"\"\\u12", kUnexpectedEnd},
      {"tru", kUnexpectedEnd},
      {"-", kUnexpectedEnd},
      {"1.", kUnexpectedEnd},
      {"1e+", kUnexpectedEnd},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"{} x", "invalid character 'x' after top-level value at offset 3"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"{,}", "invalid character ',' looking for beginning of object key string at offset 1"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair at offset 7"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"tRue", "invalid character 'R' in literal true (expecting 'r') at offset 1"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal at offset 3"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
  };
  for (const SyntaxCase& c : cases) {
    const Status status = Validate(c.text);
    EXPECT_EQ(status.kind(), kSyntaxError) << c.text;
    EXPECT_EQ(status.message(), c.message) << c.text;
  }
}

// A depth of 3 gives "[[[]]]". The depth must not be negative, as it is converted to an unsigned
// length.
std::string NestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ScannerTest, NestingUpToTheLimitIsAccepted) {
  EXPECT_TRUE(Validate(NestedArrays(kMaxDepth)).ok());
  // A deep value under an unknown key is skipped without recursion.
  testing::Sample sample;
  // The object itself takes one level, so kMaxDepth - 1 arrays inside it reach the limit exactly.
  // Reading Text afterwards shows that the skip ended at the right bracket.
  const std::string text = "{\"Unknown\":" + NestedArrays(kMaxDepth - 1) + ",\"Text\":\"after\"}";
  ASSERT_TRUE(Decode(text, &sample).ok());
  EXPECT_EQ(sample.Text, "after");
}

TEST(ScannerTest, NestingPastTheLimitIsASyntaxFailure) {
  // The last two texts are also unbalanced, so the depth check has to fire before the missing or
  // mismatched bracket is noticed. In the last one the object plus kMaxDepth arrays makes
  // kMaxDepth + 1 levels.
  const std::string texts[] = {
      NestedArrays(kMaxDepth + 1),
      std::string(100000, '['),
      "{\"Items\":" + std::string(kMaxDepth, '[') + "}",
  };
  for (const std::string& text : texts) {
    testing::Sample sample;
    const Status status = Decode(text, &sample);
    EXPECT_EQ(status.kind(), kSyntaxError);
    EXPECT_NE(status.message().find("nesting deeper than 10000"), std::string::npos)
        << status.message();
  }
}

}  // namespace
}  // namespace common::json
