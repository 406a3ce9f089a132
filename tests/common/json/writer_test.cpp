// Encoding: text escaping, integers, absent fields, maps and lists.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "tests/common/json/test_records.h"

namespace common::json {
namespace {

using testing::Annotation;
using testing::Evaluation;
using testing::Reply;
using testing::Request;

// The text is a std::string because one case holds a NUL byte; json can be a C string, since the
// expected output has that NUL escaped.
struct EscapeCase {
  std::string text;
  const char* json;
};

TEST(WriterTest, EscapesTexts) {
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"<b>&\"x\"", R"("\u003cb\u003e\u0026\"x\"")"},
      {"a<b&c", R"("a\u003cb\u0026c")"},
      {"a\tb", R"("a\tb")"},
      {"\\ \n \r /", R"("\\ \n \r /")"},
      {"\x01", R"("\u0001")"},
      {std::string("\0\b\f\x1f", 4), R"("\u0000\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x84", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x80\xA8\xE2\x80", R"("\u2028\ufffd\ufffd")"},
  };
  for (const EscapeCase& c : cases) {
    std::string out;
    Writer(&out).String(c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(WriterTest, WritesIntegersInDecimal) {
  // INT64_MIN has no positive counterpart in int64_t: its magnitude is one more than INT64_MAX, so
  // a writer that simply negated the value would overflow.
  const std::pair<int64_t, const char*> cases[] = {{0, "0"},
                                                   {-1, "-1"},
                                                   {1234567, "1234567"},
                                                   {INT64_MAX, "9223372036854775807"},
                                                   {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [value, json] : cases) EXPECT_EQ(Encode(value), json);
}

TEST(WriterTest, MapKeysAreSortedBytewiseAndEscaped) {
  const std::map<std::string, std::string> map{
      {"b", "1"}, {"a", "2"}, {"\xC3\xA9", "3"}, {"<", "4"}, {"B", "5"}};
  // The order follows the raw keys as unsigned bytes: < (3C), B (42), a (61), b (62), é (C3).
  // Sorting the escaped keys would put < after B, since its escape starts with a backslash (5C).
  EXPECT_EQ(Encode(map),
            "{\"\\u003c\":\"4\",\"B\":\"5\",\"a\":\"2\",\"b\":\"1\",\"\xC3\xA9\":\"3\"}");
  EXPECT_EQ(Encode(std::map<std::string, std::string>{}), "{}");
}

TEST(WriterTest, EncodeToAppends) {
  std::string out = "prefix ";
  EncodeTo(std::vector<int64_t>{1, 2}, &out);
  EXPECT_EQ(out, "prefix [1,2]");
}

Evaluation ReportedEvaluation() {
  Evaluation evaluation;
  evaluation.ComplianceResourceId = "r-1";
  evaluation.ComplianceResourceType = "y-1";
  evaluation.ComplianceRegion = "g-1";
  evaluation.ComplianceType = "COMPLIANT";
  // Two members hold empty strings and two are absent, so the encoded annotation shows only
  // Configuration and DesiredValue.
  evaluation.Annotation = Annotation{std::string(), std::string(), std::nullopt, std::nullopt};
  return evaluation;
}

TEST(WriterTest, OmittedAbsentFields) {
  Request request;
  EXPECT_EQ(Encode(request), "{}");
  request.ResultToken = "t-1";
  EXPECT_EQ(Encode(request), R"({"ResultToken":"t-1"})");
  // The list now exists but is empty, which is enough for the key to appear.
  request.Evaluations.emplace();
  EXPECT_EQ(Encode(request), R"({"ResultToken":"t-1","Evaluations":[]})");
  request.Evaluations->push_back(ReportedEvaluation());
  EXPECT_EQ(
      Encode(request),
      R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"r-1",)"
      R"("ComplianceResourceType":"y-1","ComplianceRegion":"g-1",)"
      R"("ComplianceType":"COMPLIANT","Annotation":{"Configuration":"","DesiredValue":""}}]})");
}

TEST(WriterTest, AnnotationPresentButEmptyOrAbsent) {
  Evaluation evaluation;
  evaluation.ComplianceResourceId = "a<b&c";
  // An annotation with no members set encodes as {}; the reset below removes it together with its
  // key.
  evaluation.Annotation.emplace();
  EXPECT_EQ(Encode(evaluation), R"({"ComplianceResourceId":"a\u003cb\u0026c","Annotation":{}})");
  evaluation.Annotation.reset();
  EXPECT_EQ(Encode(evaluation), R"({"ComplianceResourceId":"a\u003cb\u0026c"})");
}

struct ReplyCase {
  const char* body;
  const char* printed;
};

TEST(WriterTest, DecodedRepliesPrintBack) {
  // The printed form uses the table's spelling, even for a body with lower-case keys, and drops
  // unknown keys. A null, whether for the whole body or for RequestId, decodes like a missing
  // value.
  const ReplyCase cases[] = {
      {R"({"Response":{"RequestId":"q-1"}})", R"({"Response":{"RequestId":"q-1"}})"},
      {R"({"Response":{"RequestId":"q-1","Error":null,"Other":[1,2]}})",
       R"({"Response":{"RequestId":"q-1"}})"},
      {R"({"response":{"requestid":"q-1"}})", R"({"Response":{"RequestId":"q-1"}})"},
      {R"({})", R"({"Response":null})"},
      {R"(null)", R"({"Response":null})"},
      {R"({"Response":{}})", R"({"Response":{}})"},
      {R"({"Response":{"RequestId":null}})", R"({"Response":{}})"},
  };
  for (const ReplyCase& c : cases) {
    Reply reply;
    const Status status = Decode(c.body, &reply);
    ASSERT_TRUE(status.ok()) << c.body << ": " << status.message();
    EXPECT_EQ(Encode(reply), c.printed) << c.body;
  }
}

TEST(WriterTest, BadRepliesFail) {
  Reply reply;
  // Well-formed text with a number where a string belongs gives kTypeError. The second body fits
  // Reply, but the trailing x makes it a syntax failure.
  EXPECT_EQ(Decode(R"({"Response":{"RequestId":5}})", &reply).kind(), kTypeError);
  EXPECT_EQ(Decode(R"({"Response":{"RequestId":"q-1"}} x)", &reply).kind(), kSyntaxError);
}

}  // namespace
}  // namespace common::json
