// Reading an exemption from the item's tags.
#include "rule/exemption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utc_date.h"

namespace rule {
namespace {

// Runs FindExemption over a table of tag lists with a fixed current day, then checks the state,
// end date and note of each result. An honoured exemption carries an end date and no note, a
// refused one a note and no end date, and a resource without the tag neither. The tags and the
// lookup share this key, but the expected notes spell it out, so a new key means new texts there
// too.
constexpr char kKey[] = "compliance-exempt";

TEST(ExemptionTest, DatedTagsFromTodayToAYearAheadExempt) {
  // A fixed day keeps the table valid whenever the test runs. Counted from it, 2027-12-18 is 365
  // days ahead and 2027-12-19 is 366, the last day accepted; 2027-12-20 is refused although it is
  // a real date.
  const int64_t today = common::ParseUtcDate("2026-12-18").value();
  using State = Exemption::State;
  struct Case {
    std::vector<Tag> tags;
    State state;
    const char* end_date;
    const char* note;
  };
  const Case cases[] = {
      {{}, State::kNone, "", ""},
      {{{"team", "storage"}}, State::kNone, "", ""},
      {{{"Compliance-Exempt", "2027-01-31"}}, State::kNone, "", ""},  // keys compare exactly
      {{{kKey, "2026-12-18"}}, State::kHonoured, "2026-12-18", ""},
      {{{kKey, "2026-12-19"}}, State::kHonoured, "2026-12-19", ""},
      {{{kKey, " 2027-01-31\t"}}, State::kHonoured, "2027-01-31", ""},
      {{{kKey, "2027-12-19"}}, State::kHonoured, "2027-12-19", ""},  // 366 days ahead
      {{{kKey, "2026-12-17"}},
       State::kNotHonoured,
       "",
       "exemption expired on 2026-12-17 (tag compliance-exempt)"},
      {{{kKey, "2027-12-20"}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"2027-12-20\" is not an end date (YYYY-MM-DD) within a year "
       "(tag compliance-exempt)"},
      {{{kKey, "2027-02-30"}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"2027-02-30\" is not an end date (YYYY-MM-DD) within a year "
       "(tag compliance-exempt)"},
      {{{kKey, "forever"}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"forever\" is not an end date (YYYY-MM-DD) within a year (tag "
       "compliance-exempt)"},
      {{{kKey, ""}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"\" is not an end date (YYYY-MM-DD) within a year (tag "
       "compliance-exempt)"},
      // Every tag with the key must exempt; the earliest end is the one shown.
      {{{kKey, "2027-03-01"}, {"team", "x"}, {kKey, "2027-01-31"}},
       State::kHonoured,
       "2027-01-31",
       ""},
      {{{kKey, "2027-01-31"}, {kKey, "forever"}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"forever\" is not an end date (YYYY-MM-DD) within a year (tag "
       "compliance-exempt)"},
      {{{kKey, "2025-01-01"}, {kKey, "2027-01-31"}},
       State::kNotHonoured,
       "",
       "exemption expired on 2025-01-01 (tag compliance-exempt)"},
      // A value's line breaks stay inside the note.
      {{{kKey, "x\ny"}},
       State::kNotHonoured,
       "",
       "exemption not honoured: \"x\\ny\" is not an end date (YYYY-MM-DD) within a year (tag "
       "compliance-exempt)"},
  };
  for (const Case& c : cases) {
    const Exemption exemption = FindExemption(c.tags, kKey, today);
    // Calling front() on an empty vector is undefined, so the case without tags gets its own
    // label. With several tags the label is the first value, which need not be the one that
    // decided the result.
    const std::string shown = c.tags.empty() ? "(none)" : c.tags.front().TagValue;
    EXPECT_EQ(exemption.state, c.state) << shown;
    EXPECT_EQ(exemption.end_date, c.end_date) << shown;
    EXPECT_EQ(exemption.note, c.note) << shown;
  }
  // Without the parameter no tag is looked at.
  EXPECT_EQ(FindExemption({{kKey, "2027-01-31"}}, "", today).state, State::kNone);
}

}  // namespace
}  // namespace rule
