#include "rule/exemption.h"

#include <optional>

#include "common/ascii.h"
#include "common/one_line.h"
#include "common/utc_date.h"

namespace rule {
namespace {

// How much of a tag's value a note shows.
constexpr size_t kShownValueBytes = 64;

// Why one tag's value does not exempt the bucket on `today`; empty when it
// does (then `*end` is its day).
std::string Problem(const Tag& tag, int64_t today, int64_t* end) {
  const std::string_view value = common::Trim(tag.TagValue, " \t\r\n\v\f");
  const std::optional<int64_t> day = common::ParseUtcDate(value);
  const std::string named = " (tag " + common::OneLine(tag.TagKey, kShownValueBytes) + ")";
  if (day && *day < today) {
    return "exemption expired on " + std::string(value) + named;
  }
  if (!day || *day > today + kMaxExemptionDays) {
    return "exemption not honoured: \"" + common::OneLine(value, kShownValueBytes) +
           "\" is not an end date (YYYY-MM-DD) within a year" + named;
  }
  *end = *day;
  return "";
}

}  // namespace

Exemption FindExemption(const std::vector<Tag>& tags, std::string_view tag_key, int64_t today) {
  Exemption exemption;
  if (tag_key.empty()) return exemption;
  std::optional<int64_t> earliest;
  for (const Tag& tag : tags) {
    if (tag.TagKey != tag_key) continue;
    int64_t end = 0;
    std::string problem = Problem(tag, today, &end);
    if (!problem.empty()) {
      exemption.state = Exemption::State::kNotHonoured;
      exemption.note = std::move(problem);
      exemption.end_date.clear();
      return exemption;
    }
    if (!earliest || end < *earliest) earliest = end;
  }
  if (!earliest) return exemption;
  exemption.state = Exemption::State::kHonoured;
  exemption.end_date = common::UtcDate(*earliest * 86400);
  return exemption;
}

}  // namespace rule
