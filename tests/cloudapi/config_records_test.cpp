// JSON form of the PutEvaluations records: the request body is the exact
// bytes that are hashed and sent, and the response is printed as decoded.
#include "cloudapi/config_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.h"

namespace cloudapi {
namespace {

// The annotation the rule sends: Configuration and DesiredValue empty.
Annotation RuleAnnotation() {
  // Assigning "" makes each field present, so it is encoded as "". A default Annotation leaves
  // both fields absent and is encoded as {}.
  Annotation annotation;
  annotation.Configuration = "";
  annotation.DesiredValue = "";
  return annotation;
}

// Only the id varies between callers. The other texts appear word for word in the expected bodies
// of EncodesExactBody, so a change here has to be made there as well.
Evaluation MakeEvaluation(std::string id) {
  Evaluation evaluation;
  evaluation.ComplianceResourceId = std::move(id);
  evaluation.ComplianceResourceType = "y-1";
  evaluation.ComplianceRegion = "g-1";
  evaluation.ComplianceType = "COMPLIANT";
  evaluation.Annotation = RuleAnnotation();
  return evaluation;
}

// std::nullopt and an empty value are different requests: nullopt leaves the key out of the body,
// while "" and an empty vector are written as "" and []. Both arguments stay optional so that a
// case can ask for either.
PutEvaluationsInput Request(std::optional<std::string> token,
                            std::optional<std::vector<Evaluation>> evaluations) {
  PutEvaluationsInput input;
  input.ResultToken = std::move(token);
  input.Evaluations = std::move(evaluations);
  return input;
}

TEST(PutEvaluationsInputTest, EncodesExactBody) {
  Evaluation bare;
  bare.ComplianceResourceId = "r-1";
  Evaluation empty_annotation = bare;
  // The annotation is now present but holds no fields, which gives "Annotation":{}. In bare the
  // annotation itself is absent, so the key does not appear.
  empty_annotation.Annotation = Annotation{};

  struct Case {
    const char* name;
    PutEvaluationsInput input;
    std::string body;
  } cases[] = {
      {"rule request", Request("t-1", std::vector{MakeEvaluation("r-1")}),
       R"({"ResultToken":"t-1","Evaluations":[{"ComplianceResourceId":"r-1",)"
       R"("ComplianceResourceType":"y-1","ComplianceRegion":"g-1","ComplianceType":"COMPLIANT",)"
       R"("Annotation":{"Configuration":"","DesiredValue":""}}]})"},
      {"empty list", Request("t-1", std::vector<Evaluation>{}),
       R"({"ResultToken":"t-1","Evaluations":[]})"},
      {"absent list", Request("t-1", std::nullopt), R"({"ResultToken":"t-1"})"},
      {"all absent", Request(std::nullopt, std::nullopt), "{}"},
      {"empty token", Request("", std::nullopt), R"({"ResultToken":""})"},
      {"annotation of absent fields", Request(std::nullopt, std::vector{empty_annotation}),
       R"({"Evaluations":[{"ComplianceResourceId":"r-1","Annotation":{}}]})"},
      {"annotation absent", Request(std::nullopt, std::vector{bare}),
       R"({"Evaluations":[{"ComplianceResourceId":"r-1"}]})"},
      {"html characters", Request(std::nullopt, std::vector{MakeEvaluation("a<b&c")}),
       R"({"Evaluations":[{"ComplianceResourceId":"a\u003cb\u0026c",)"
       R"("ComplianceResourceType":"y-1","ComplianceRegion":"g-1","ComplianceType":"COMPLIANT",)"
       R"("Annotation":{"Configuration":"","DesiredValue":""}}]})"},
  };
  for (const Case& c : cases) {
    // Comparing text rather than parsed values also pins key order, the lack of whitespace and the
    // form of the escapes.
    EXPECT_EQ(common::json::Encode(c.input), c.body) << c.name;
  }
}

TEST(PutEvaluationsInputTest, EscapesControlBytesInTexts) {
  struct Case {
    std::string id;
    std::string encoded;
  } cases[] = {{"a\tb", R"("a\tb")"}, {"\x01", R"("\u0001")"}, {"a<b&c", R"("a\u003cb\u0026c")"}};
  for (const Case& c : cases) {
    Evaluation evaluation;
    evaluation.ComplianceResourceId = c.id;
    EXPECT_EQ(common::json::Encode(evaluation), "{\"ComplianceResourceId\":" + c.encoded + "}");
  }
}

// The base is filled in by default construction alone. Domain and params start empty and have to
// be completed before signing, since BuildTc3Request fails on an empty domain.
TEST(PutEvaluationsInputTest, NewRequestNamesTheAction) {
  PutEvaluationsInput input;
  EXPECT_EQ(input.base.service, "config");
  EXPECT_EQ(input.base.version, "2022-08-02");
  EXPECT_EQ(input.base.action, "PutEvaluations");
  EXPECT_EQ(input.base.path, "/");
  EXPECT_TRUE(input.base.domain.empty());
  EXPECT_TRUE(input.base.params.empty());
  EXPECT_FALSE(input.base.headers.has_value());
}

// Each reply is decoded and encoded again, which shows what was kept: unknown keys are dropped,
// keys match in any letter case, and a null RequestId counts as absent. A missing Response is
// printed as null, unlike the request fields, whose keys are left out.
TEST(PutEvaluationsOutputTest, DecodesAndPrintsReplies) {
  struct Case {
    std::string reply;
    std::string printed;
  } cases[] = {
      {R"({"Response":{"RequestId":"q-1"}})", R"({"Response":{"RequestId":"q-1"}})"},
      {R"({"Response":{"RequestId":"q-1","Error":null,"Other":[1,2]}})",
       R"({"Response":{"RequestId":"q-1"}})"},
      {R"({"response":{"requestid":"q-1"}})", R"({"Response":{"RequestId":"q-1"}})"},
      {"{}", R"({"Response":null})"},
      {"null", R"({"Response":null})"},
      {R"({"Response":{}})", R"({"Response":{}})"},
      {R"({"Response":{"RequestId":null}})", R"({"Response":{}})"},
  };
  for (const Case& c : cases) {
    // A fresh output for each case keeps a field decoded from one reply from showing up in the
    // next.
    PutEvaluationsOutput output;
    ASSERT_TRUE(common::json::Decode(c.reply, &output).ok()) << c.reply;
    EXPECT_EQ(common::json::Encode(output), c.printed) << c.reply;
  }
}

// Malformed text and well-formed JSON of the wrong shape are told apart by kind. Bytes after a
// complete value, as in the trailing x, are a syntax error, and so is an empty reply.
TEST(PutEvaluationsOutputTest, RejectsBadReplies) {
  struct Case {
    std::string reply;
    const char* kind;
  } cases[] = {
      {R"({"Response":{"RequestId":5}})", common::json::kTypeError},
      {R"({"Response":{"RequestId":"q-1"}} x)", common::json::kSyntaxError},
      {"", common::json::kSyntaxError},
      {"[1]", common::json::kTypeError},
  };
  for (const Case& c : cases) {
    PutEvaluationsOutput output;
    common::Status status = common::json::Decode(c.reply, &output);
    EXPECT_EQ(status.kind(), c.kind) << c.reply;
  }
}

}  // namespace
}  // namespace cloudapi
