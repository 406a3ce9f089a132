// The Annotation of an evaluation: empty texts unless the rule's parameters
// ask for annotation, then what the bucket showed and what the policy wants.
#ifndef RULE_ANNOTATION_H_
#define RULE_ANNOTATION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "cloudapi/config_records.h"
#include "rule/verdict.h"

namespace rule {

// The longest annotation text, in bytes.
inline constexpr size_t kMaxAnnotationBytes = 256;

// Not annotating: Configuration and DesiredValue present and empty, Operator
// and Property absent. Annotating: Configuration the verdict's `found`,
// DesiredValue its `wanted`, Operator its `comparison` and Property its
// `property` (each left absent when empty), every text made one line by
// AnnotationText.
cloudapi::Annotation AnnotationFor(const Verdict& verdict, bool annotate);

// `text` as one line (line breaks, the Unicode ones included, and other
// control characters escaped as in log lines: common/one_line.h) of at most
// kMaxAnnotationBytes bytes: a longer text is cut between two of its
// characters (never within a UTF-8 sequence or the escape that stands for a
// character) and ends in "...".
std::string AnnotationText(std::string_view text);

// `text` as one line of at most `max_bytes` bytes (at least 4), cut as
// AnnotationText cuts: the same rules with another bound.
std::string BoundedLine(std::string_view text, size_t max_bytes);

}  // namespace rule

#endif  // RULE_ANNOTATION_H_
