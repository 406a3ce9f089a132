/*
 * Turns a verdict into an annotation whose texts are single bounded lines. AnnotationFor sends the
 * verdict's texts through AnnotationText, which is BoundedLine at kMaxAnnotationBytes; the length
 * is measured after escaping, so a short text with many control characters can still be cut.
 */
#include "rule/annotation.h"

#include <algorithm>
#include <limits>

#include "common/one_line.h"
#include "common/utf8.h"

namespace rule {
namespace {

constexpr std::string_view kCutMark = "...";

std::optional<std::string> TextOrAbsent(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return AnnotationText(text);
}

}  // namespace

std::string AnnotationText(std::string_view text) { return BoundedLine(text, kMaxAnnotationBytes); }

std::string BoundedLine(std::string_view text, size_t max_bytes) {
  std::string line = common::OneLine(text, std::numeric_limits<size_t>::max());
  if (line.size() <= max_bytes) return line;
  // Cut the text itself, one character at a time, so that neither a UTF-8
  // sequence nor an escape that stands for one is split.
  std::string cut;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (const unsigned char* at = begin; at < end;) {
    // At least one byte is taken, so the loop advances even where the bytes form no valid UTF-8
    // sequence.
    const int length = *at < 0x80 ? 1 : std::max(1, common::Utf8SequenceLength(at, end));
    const std::string piece = common::OneLine(
        std::string_view(reinterpret_cast<const char*>(at), static_cast<size_t>(length)),
        std::numeric_limits<size_t>::max());
    // Room is kept for the mark: with max_bytes 10, at most 7 bytes of text stand before "...".
    // The subtraction is unsigned and relies on max_bytes being no smaller than the mark.
    if (cut.size() + piece.size() > max_bytes - kCutMark.size()) break;
    cut += piece;
    at += length;
  }
  return cut + std::string(kCutMark);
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
