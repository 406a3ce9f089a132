// Binding of JSON values to records: key selection, kinds, nulls, repeated
// keys, texts, integers and type failures.
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "tests/common/json/test_records.h"

namespace common::json {
namespace {

using testing::Item;
using testing::Sample;

Sample DecodeOk(const std::string& text) {
  Sample sample;
  const Status status = Decode(text, &sample);
  EXPECT_TRUE(status.ok()) << text << ": " << status.message();
  return sample;
}

struct KeyCase {
  const char* key;  // as written in the JSON text
  bool selects_text;
};

TEST(DecodeTest, KeySelectsFieldExactlyOrIgnoringCase) {
  const KeyCase cases[] = {
      {"Text", true},       {"text", true},        {"TEXT", true},
      {"t\\u0065xT", true}, {"Tex", false},        {"Textt", false},
      {"Text ", false},     {"T\\u00e9xt", false}, {"", false},
  };
  for (const KeyCase& c : cases) {
    const Sample sample = DecodeOk(std::string("{\"") + c.key + "\":\"v\"}");
    EXPECT_EQ(sample.Text, c.selects_text ? "v" : "") << c.key;
  }
}

TEST(DecodeTest, KelvinSignAndLongSFoldToAsciiLetters) {
  const Sample sample =
      DecodeOk("{\"\xE2\x84\xAAind\":\"raw kelvin\",\"Item\\u017F\":[{\"Name\":\"long s\"}]}");
  EXPECT_EQ(sample.Kind, "raw kelvin");
  ASSERT_TRUE(sample.Items.has_value());
  EXPECT_EQ(sample.Items->at(0).Name, "long s");
  EXPECT_EQ(DecodeOk("{\"\\u212aIND\":\"escaped\"}").Kind, "escaped");
  // The folding works one way only: a plain k does not stand for the sign.
  EXPECT_EQ(DecodeOk("{\"Te\\u212at\":\"x\"}").Text, "");
}

struct TwoCases {
  std::string ID;
  std::string Id;
  static const FieldTable<TwoCases>& JsonFields() {
    static const FieldTable<TwoCases> table{Field<&TwoCases::ID>("ID"), Field<&TwoCases::Id>("Id")};
    return table;
  }
};

struct Base {
  std::string Inherited;
};
struct Derived : Base {
  int64_t Own = 0;
  static const FieldTable<Derived>& JsonFields() {
    static const FieldTable<Derived> table{Field<&Base::Inherited, Derived>("Inherited"),
                                           Field<&Derived::Own>("Own")};
    return table;
  }
};

TEST(DecodeTest, FieldsDeclaredInABaseRecord) {
  Derived record;
  ASSERT_TRUE(Decode(R"({"inherited":"x","Own":3})", &record).ok());
  EXPECT_EQ(record.Inherited, "x");
  EXPECT_EQ(Encode(record), R"({"Inherited":"x","Own":3})");
}

TEST(DecodeTest, ExactMatchWinsOverEarlierCaseInsensitiveMatch) {
  TwoCases record;
  ASSERT_TRUE(Decode(R"({"Id":"exact","id":"folded"})", &record).ok());
  EXPECT_EQ(record.Id, "exact");
  EXPECT_EQ(record.ID, "folded");  // first field that matches ignoring case
}

TEST(DecodeTest, UnknownKeysAreSkippedWithTheirValuesAtAnyDepth) {
  const Sample sample = DecodeOk(R"({
      "x": {"a": [1, {"b": "]}\"{["}], "c": null, "d": -1.5e+3},
      "Text": "t",
      "Nested": {"Other": [[[]]], "Name": "n", "More": {"Name": "no"}},
      "Items": [{"Name": "i", "Deep": {"Count": 9}}],
      "y": true, "z": "\"}" })");
  EXPECT_EQ(sample.Text, "t");
  EXPECT_EQ(sample.Nested.Name, "n");
  ASSERT_TRUE(sample.Items.has_value());
  ASSERT_EQ(sample.Items->size(), 1u);
  EXPECT_EQ(sample.Items->at(0).Count, 0);
}

TEST(DecodeTest, RepeatedKeysDecodeOverWhatIsThere) {
  const Sample sample = DecodeOk(R"({
      "Text": "first", "text": "second",
      "Nested": {"Name": "a"}, "Nested": {"Count": 2},
      "MaybeNested": {"Name": "b"}, "MaybeNested": {"Count": 3},
      "Labels": {"a": "1", "b": "x"}, "Labels": {"b": "2"},
      "Items": [{"Name": "p", "Count": 1}, {"Name": "q"}], "Items": [{"Count": 5}] })");
  EXPECT_EQ(sample.Text, "second");
  EXPECT_EQ(sample.Nested.Name, "a");
  EXPECT_EQ(sample.Nested.Count, 2);
  ASSERT_TRUE(sample.MaybeNested.has_value());
  EXPECT_EQ(sample.MaybeNested->Name, "b");
  EXPECT_EQ(sample.MaybeNested->Count, 3);
  EXPECT_EQ(sample.Labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(sample.Items.has_value());
  ASSERT_EQ(sample.Items->size(), 1u);  // cut to the later array's length
  EXPECT_EQ(sample.Items->at(0).Name, "p");
  EXPECT_EQ(sample.Items->at(0).Count, 5);
}

TEST(DecodeTest, NullEmptiesOptionalsAndLeavesOtherFieldsUnchanged) {
  Sample sample;
  sample.Text = "kept";
  sample.Number = 7;
  sample.Flag = true;
  sample.Nested.Name = "kept";
  ASSERT_TRUE(Decode(R"({"Text":null,"Number":null,"Flag":null,"Nested":null,
      "MaybeText":"x","MaybeText":null,"MaybeNested":{},"MaybeNested":null,
      "Labels":{},"Labels":null,"Items":[],"Items":null})",
                     &sample)
                  .ok());
  EXPECT_EQ(sample.Text, "kept");
  EXPECT_EQ(sample.Number, 7);
  EXPECT_TRUE(sample.Flag);
  EXPECT_EQ(sample.Nested.Name, "kept");
  EXPECT_FALSE(sample.MaybeText.has_value());
  EXPECT_FALSE(sample.MaybeNested.has_value());
  EXPECT_FALSE(sample.Labels.has_value());
  EXPECT_FALSE(sample.Items.has_value());
}

TEST(DecodeTest, NullInsideMapsAndListsGivesEmptyValues) {
  const Sample sample = DecodeOk(R"({"Labels":{"a":null},"Items":[null,{"Name":"n"}]})");
  EXPECT_EQ(sample.Labels, (std::map<std::string, std::string>{{"a", ""}}));
  ASSERT_EQ(sample.Items->size(), 2u);
  EXPECT_EQ(sample.Items->at(0).Name, "");
  EXPECT_EQ(sample.Items->at(1).Name, "n");
}

TEST(DecodeTest, EmptyMapAndListArePresent) {
  const Sample sample = DecodeOk(R"({"Labels":{},"Items":[],"MaybeNested":{}})");
  EXPECT_TRUE(sample.Labels.has_value() && sample.Labels->empty());
  EXPECT_TRUE(sample.Items.has_value() && sample.Items->empty());
  EXPECT_TRUE(sample.MaybeNested.has_value());
}

struct TextCase {
  const char* literal;  // a JSON string literal, quotes included
  std::string expected;
};

TEST(DecodeTest, TextsResolveEscapesAndRepairUtf8) {
  const TextCase cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC3\xA9\x7F\xF0\x9F\x98\x80\"", "\xC3\xA9\x7F\xF0\x9F\x98\x80"},
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x84\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut-off sequence
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"",                                       // past U+10FFFF
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\x80\\n\"", "\xEF\xBF\xBD\n"},
  };
  for (const TextCase& c : cases) {
    std::string text;
    ASSERT_TRUE(Decode(c.literal, &text).ok()) << c.literal;
    EXPECT_EQ(text, c.expected) << c.literal;
  }
}

TEST(DecodeTest, MapKeysAreRepairedLikeTexts) {
  std::map<std::string, std::string> map;
  ASSERT_TRUE(Decode("{\"\xFF\":\"1\",\"\\ud800\":\"2\",\"\\u0061\":\"3\"}", &map).ok());
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"\xEF\xBF\xBD", "2"}, {"a", "3"}}));
}

struct IntegerCase {
  const char* json;
  bool ok;
  int64_t expected;  // when ok; else the value stays at its preset
};

TEST(DecodeTest, IntegersMustBeWholeAndInRange) {
  constexpr int64_t kPreset = 42;
  const IntegerCase cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"123", true, 123},
      {"-17", true, -17},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"null", true, kPreset},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"1.0", false, 0},
      {"-0.0", false, 0},
      {"1e3", false, 0},
      {"1E3", false, 0},
      {"\"123\"", false, 0},
      {"true", false, 0},
      {"[]", false, 0},
      {"{}", false, 0},
  };
  for (const IntegerCase& c : cases) {
    Sample sample;
    sample.Number = kPreset;
    const Status status = Decode(std::string("{\"Number\":") + c.json + "}", &sample);
    if (c.ok) {
      EXPECT_TRUE(status.ok()) << c.json << ": " << status.message();
      EXPECT_EQ(sample.Number, c.expected) << c.json;
    } else {
      EXPECT_EQ(status.kind(), kTypeError) << c.json;
      EXPECT_EQ(sample.Number, kPreset) << c.json;
    }
  }
}

struct TypeFailureCase {
  const char* text;
  const char* message;
};

TEST(DecodeTest, TypeFailuresNameValueKindFieldPathAndType) {
  const TypeFailureCase cases[] = {
      {R"({"Number":"1"})", "cannot decode string into field Number of type int64"},
      {R"({"Number":1.5})", "cannot decode number 1.5 into field Number of type int64"},
      {R"({"Text":5})", "cannot decode number 5 into field Text of type string"},
      {R"({"Flag":"yes"})", "cannot decode string into field Flag of type bool"},
      {R"({"MaybeText":{}})", "cannot decode object into field MaybeText of type string"},
      {R"({"Nested":[]})", "cannot decode array into field Nested of type object"},
      {R"({"Nested":{"Count":true}})", "cannot decode bool into field Nested.Count of type int64"},
      {R"({"Labels":[]})", "cannot decode array into field Labels of type object"},
      {R"({"Labels":{"k":1}})", "cannot decode number 1 into field Labels.k of type string"},
      {R"({"Items":{}})", "cannot decode object into field Items of type array"},
      {R"({"Items":[{},"x"]})", "cannot decode string into field Items of type object"},
      {R"({"Items":[{"Name":[]}]})", "cannot decode array into field Items.Name of type string"},
      {R"([])", "cannot decode array into value of type object"},
      {R"("x")", "cannot decode string into value of type object"},
      {R"(12)", "cannot decode number 12 into value of type object"},
      {R"(true)", "cannot decode bool into value of type object"},
  };
  for (const TypeFailureCase& c : cases) {
    Sample sample;
    const Status status = Decode(c.text, &sample);
    EXPECT_EQ(status.kind(), kTypeError) << c.text;
    EXPECT_EQ(status.message(), c.message) << c.text;
  }
}

TEST(DecodeTest, TypeFailureDoesNotStopTheScanAndTheFirstIsReported) {
  Sample sample;
  const Status status =
      Decode(R"({"Number":"x","Text":"after","Flag":5,"Nested":{"Name":"n"}})", &sample);
  EXPECT_EQ(status.kind(), kTypeError);
  EXPECT_EQ(status.message(), "cannot decode string into field Number of type int64");
  EXPECT_EQ(sample.Text, "after");
  EXPECT_EQ(sample.Nested.Name, "n");
}

TEST(DecodeTest, SyntaxFailureDecodesNothing) {
  Sample sample;
  const Status status = Decode(R"({"Text":"t"} x)", &sample);
  EXPECT_EQ(status.kind(), kSyntaxError);
  EXPECT_EQ(sample.Text, "");
}

TEST(DecodeTest, TopLevelNullLeavesTheTargetUnchanged) {
  Sample sample;
  sample.Text = "kept";
  EXPECT_TRUE(Decode(" null ", &sample).ok());
  EXPECT_EQ(sample.Text, "kept");
}

TEST(DecodeTest, TopLevelMapOfTexts) {
  std::map<std::string, std::string> environment;
  ASSERT_TRUE(Decode(R"({"B":"2","A":"1","B":"3"})", &environment).ok());
  EXPECT_EQ(environment, (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}}));
  EXPECT_EQ(Decode(R"({"A":1})", &environment).kind(), kTypeError);
}

// Three bytes of text per element must not become a record per element
// without end: past the element budget the decode fails and stops creating.
TEST(DecodeTest, ElementsPastTheBudgetFailTheDecode) {
  const size_t limit = kMaxDecodedElementBytes / sizeof(Item);
  struct Case {
    std::string text;
    bool ok;
  };
  auto items = [](size_t n) {
    std::string text = R"({"Items":[)";
    for (size_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]}";
  };
  auto labels = [](size_t n) {
    std::string text = R"({"Labels":{)";
    for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":\"\"";
    return text + "}}";
  };
  const Case cases[] = {
      {items(limit), true},
      {items(limit + 1), false},
      {items(4 * limit).substr(0, items(4 * limit).size() - 1) + R"(,"Text":"after"})", false},
      {labels(200000), false},
      {labels(1000), true},
  };
  for (const Case& c : cases) {
    Sample sample;
    const Status status = Decode(c.text, &sample);
    EXPECT_EQ(status.ok(), c.ok) << c.text.size();
    if (c.ok) continue;
    EXPECT_EQ(status.kind(), kBudgetError);
    EXPECT_EQ(status.message(), "JSON value needs more than 16777216 bytes of elements to decode");
    if (sample.Items) EXPECT_LE(sample.Items->size(), limit);
  }
  // Elements decoded over existing ones cost nothing more: a list decoded
  // again into the same record does not pay twice.
  Sample sample;
  ASSERT_TRUE(Decode(items(limit), &sample).ok());
  EXPECT_TRUE(Decode(items(limit), &sample).ok());
}

TEST(DecodeTest, FailureTextsEchoLongInputsShortly) {
  const std::string digits(1000, '7');
  const std::string key(1000, 'k');
  Sample sample;
  Status status = Decode(R"({"Text":)" + digits + "}", &sample);
  EXPECT_EQ(status.message(), "cannot decode number " + digits.substr(0, kMaxEchoBytes) +
                                  "... into field Text of type string");
  status = Decode(R"({"Number":)" + digits + "}", &sample);
  EXPECT_EQ(status.message(), "cannot decode number " + digits.substr(0, kMaxEchoBytes) +
                                  "... into field Number of type int64");
  status = Decode(R"({"Labels":{")" + key + R"(":1}})", &sample);
  EXPECT_EQ(status.message(), "cannot decode number 1 into field Labels." +
                                  key.substr(0, kMaxEchoBytes) + "... of type string");
}

}  // namespace
}  // namespace common::json
