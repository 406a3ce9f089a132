/*
 * Checks a set of named variables: Get gives empty text for an unset name, so only Find, null when
 * unset, tells it from one set to empty.
 */
#include "common/variables.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(VariablesTest, UnsetIsEmptyTextButNotSetToEmptyText) {
  Variables variables;
  variables.Set("EMPTY", "");
  variables.Set("NAME", "first");
  EXPECT_EQ(variables.Get("NAME"), "first");
  EXPECT_EQ(variables.Get("UNSET"), "");
  EXPECT_EQ(variables.Find("UNSET"), nullptr);
  ASSERT_NE(variables.Find("EMPTY"), nullptr);
  EXPECT_EQ(*variables.Find("EMPTY"), "");
  EXPECT_EQ(variables.Lookup()("NAME"), "first");
  EXPECT_EQ(variables.size(), 2u);
}

TEST(VariablesTest, SetReplacesAndRemoveUnsets) {
  Variables variables;
  variables.Set("NAME", "first");
  variables.Set("NAME", "second");
  EXPECT_EQ(variables.Get("NAME"), "second");
  EXPECT_EQ(variables.size(), 1u);
  variables.Remove("NAME");
  // Removing a name never set is allowed and changes nothing, so the set ends equal to a new one.
  variables.Remove("NEVER_SET");
  EXPECT_EQ(variables.Find("NAME"), nullptr);
  EXPECT_EQ(variables, Variables());
}

}  // namespace
}  // namespace common
