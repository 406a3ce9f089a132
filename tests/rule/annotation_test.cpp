// The annotation of an evaluation and its texts' bounds.
#include "rule/annotation.h"

#include <gtest/gtest.h>

#include <string>

namespace rule {
namespace {

TEST(AnnotationTextTest, OneLineOfAtMost256BytesCutOnACharacterBoundary) {
  EXPECT_EQ(AnnotationText("a\r\nb\x01"), "a\\r\\nb\\x01");
  EXPECT_EQ(AnnotationText("a\xe2\x80\xa8"
                           "b\xe2\x80\xa9"
                           "c\xc2\x85"),
            "a\\u2028b\\u2029c\\u0085");
  EXPECT_EQ(AnnotationText(std::string(256, 'x')), std::string(256, 'x'));
  EXPECT_EQ(AnnotationText(std::string(257, 'x')), std::string(253, 'x') + "...");
  // Two-byte characters from byte 252 on: the one cut through is dropped whole.
  const std::string text = std::string(252, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9";
  EXPECT_EQ(AnnotationText(text), std::string(252, 'x') + "...");
  const std::string odd = std::string(251, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9";
  EXPECT_EQ(AnnotationText(odd), std::string(251, 'x') + "\xc3\xa9...");
}

TEST(AnnotationTextTest, UnannotatedEvaluationsKeepEmptyTexts) {
  Verdict verdict{Decision::kNonCompliant, "r", "f", "w", "p", "o", ""};
  cloudapi::Annotation annotation = AnnotationFor(verdict, false);
  EXPECT_EQ(annotation.Configuration, "");
  EXPECT_EQ(annotation.DesiredValue, "");
  EXPECT_FALSE(annotation.Operator.has_value());
  EXPECT_FALSE(annotation.Property.has_value());
  annotation = AnnotationFor(verdict, true);
  EXPECT_EQ(annotation.Configuration, "f");
  EXPECT_EQ(annotation.DesiredValue, "w");
  EXPECT_EQ(annotation.Operator, "o");
  EXPECT_EQ(annotation.Property, "p");
}

TEST(AnnotationTextTest, BoundedLinesCutAtTheirOwnBound) {
  EXPECT_EQ(BoundedLine(std::string(2048, 'x'), 2048), std::string(2048, 'x'));
  EXPECT_EQ(BoundedLine(std::string(2049, 'x'), 2048), std::string(2045, 'x') + "...");
  EXPECT_EQ(BoundedLine("a\nb", 8), "a\\nb");
  // Escaping counts: a text that grows past the bound when made one line is cut.
  EXPECT_EQ(BoundedLine(std::string(6, '\n'), 8), "\\n\\n...");
}

}  // namespace
}  // namespace rule
