#include "rule/annotation.h"

#include <limits>

#include "common/one_line.h"

namespace rule {
namespace {

constexpr std::string_view kCutMark = "...";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::optional<std::string> TextOrAbsent(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return AnnotationText(text);
}

}  // namespace

std::string AnnotationText(std::string_view text) { return BoundedLine(text, kMaxAnnotationBytes); }

std::string BoundedLine(std::string_view text, size_t max_bytes) {
  std::string line = common::OneLine(text, std::numeric_limits<size_t>::max());
  if (line.size() <= max_bytes) return line;
  size_t cut = max_bytes - kCutMark.size();
  while (cut > 0 && IsContinuationByte(line[cut])) --cut;
  line.resize(cut);
  line += kCutMark;
  return line;
}

cloudapi::Annotation AnnotationFor(const Verdict& verdict, bool annotate) {
  cloudapi::Annotation annotation;
  if (!annotate) {
    annotation.Configuration = "";
    annotation.DesiredValue = "";
    return annotation;
  }
  annotation.Configuration = AnnotationText(verdict.found);
  annotation.DesiredValue = AnnotationText(verdict.wanted);
  annotation.Operator = TextOrAbsent(verdict.comparison);
  annotation.Property = TextOrAbsent(verdict.property);
  return annotation;
}

}  // namespace rule
