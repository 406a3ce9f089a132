#include "runtime/function_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace runtime {
namespace {

// What an Environment sets: every member a process environment could hold,
// SSLKEYLOGFILE never; the rest skipped without failing the invocation.
TEST(FunctionEnvironmentTest, SkipsWhatNoEnvironmentCouldHold) {
  struct Case {
    const char* name;
    std::string text;
    bool set;  // whether RT_KEPT and the case's variable are set
  } cases[] = {
      {"plain", R"({"RT_KEPT":"x","RT_CASE":"v"})", true},
      {"empty value", R"({"RT_KEPT":"x","RT_CASE":""})", true},
      {"'=' in the name", R"({"RT_KEPT":"x","RT=CASE":"v"})", false},
      {"empty name", R"({"RT_KEPT":"x","":"v"})", false},
      {"zero byte in the name", R"({"RT_KEPT":"x","RT_\u0000CASE":"v"})", false},
      {"zero byte in the value", R"({"RT_KEPT":"x","RT_CASE":"v\u0000w"})", false},
      {"TLS key log", R"({"RT_KEPT":"x","SSLKEYLOGFILE":"/tmp/keys"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FunctionEnvironment environment;
    ASSERT_TRUE(environment.Apply(c.text).ok());
    EXPECT_EQ(environment.variables().Get("RT_KEPT"), "x");
    EXPECT_EQ(environment.variables().size(), c.set ? 2u : 1u);
  }
}

// A value replaced is the only one kept: nothing of the earlier ones stays.
TEST(FunctionEnvironmentTest, ReplacedValuesAreNotKept) {
  common::Variables start_up;
  start_up.Set("RT_VALUE", "at start");
  FunctionEnvironment environment(start_up);
  for (int i = 0; i < 3; ++i) {
    const std::string value = "value " + std::to_string(i);
    ASSERT_TRUE(environment.Apply("{\"RT_VALUE\":\"" + value + "\"}").ok());
    EXPECT_EQ(environment.variables().Get("RT_VALUE"), value);
  }
  EXPECT_EQ(environment.variables().size(), 1u);
}

}  // namespace
}  // namespace runtime
