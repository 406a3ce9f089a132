// Time-bound exemptions: a bucket tagged with the policy's exemption tag
// (ExemptionTag) and an end date within a year is not evaluated until that
// date. Reading the tags is a pure step: tags, tag key and today in, what
// they say out.
#ifndef RULE_EXEMPTION_H_
#define RULE_EXEMPTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rule/event.h"

namespace rule {

// How far ahead an exemption may end, in days from today: an exemption
// that never ends is a hole nobody reviews again.
inline constexpr int64_t kMaxExemptionDays = 366;

struct Exemption {
  enum class State {
    kNone,         // no tag with the key: evaluated as usual, nothing said
    kHonoured,     // every such tag names an end date today or later, within a year
    kNotHonoured,  // some such tag does not: evaluated as usual, `note` says why
  };
  State state = State::kNone;
  // Honoured: the earliest end date of the tags, "YYYY-MM-DD".
  std::string end_date;
  // Not honoured: "exemption expired on 2026-11-30 (tag compliance-exempt)",
  // or that the tag's value is not an end date within a year.
  std::string note;
};

// What the tags with key `tag_key` (compared exactly) say on day `today`
// (days since 1970-01-01, UTC): each value, blanks around it ignored, must
// be a date "YYYY-MM-DD" (common/utc_date.h) from today to kMaxExemptionDays
// ahead for the bucket to be exempt; one that is not makes it not exempt,
// the first such tag's problem in the note.
Exemption FindExemption(const std::vector<Tag>& tags, std::string_view tag_key, int64_t today);

}  // namespace rule

#endif  // RULE_EXEMPTION_H_
