#include "rule/machine_env.h"

#include <gtest/gtest.h>

#include "common/trace_log.h"

namespace rule {
namespace {

// The trace switch is read once, from the variables the process started
// with: only "1" turns it on.
TEST(MachineEnvTest, TraceLogIsOnOnlyWhenTheStartUpVariablesSaySo) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"true", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    common::Variables start_up;
    if (c.value != nullptr) start_up.Set("RULE_TRACE", c.value);
    const MachineEnv env(start_up);
    EXPECT_EQ(env.Trace().on(), c.on);
  }
}

TEST(MachineEnvTest, ClocksAgree) {
  const MachineEnv env{common::Variables()};
  const int64_t seconds = env.NowUnixSeconds();
  const int64_t milliseconds = env.NowUnixMilliseconds();
  EXPECT_GE(milliseconds / 1000, seconds);
  EXPECT_LE(milliseconds / 1000, seconds + 1);
  const int64_t monotonic = env.MonotonicMicroseconds();
  EXPECT_GE(env.MonotonicMicroseconds(), monotonic);
  EXPECT_TRUE(env.Nonce().has_value());
}

}  // namespace
}  // namespace rule
