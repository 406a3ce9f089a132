#include "common/trace_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/fake_env.h"

namespace common {
namespace {

TEST(TraceLogTest, OffWritesNothing) {
  env_testing::FakeMachine machine;
  const TraceLog off;
  EXPECT_FALSE(off.on());
  off.Step("main");
  EXPECT_EQ(machine.err.text(), "");
}

// Each step's line is timed by the Env's monotonic clock from the first
// step, counts its page faults and goes to its standard error.
TEST(TraceLogTest, StepsAreTimedFromTheFirstThroughTheEnv) {
  env_testing::FakeMachine machine;
  const TraceLog trace(machine.env());
  EXPECT_TRUE(trace.on());
  trace.Step("main");
  machine.monotonic_microseconds += 1500;
  machine.faults = PageFaults{12, 1};
  trace.Step("invocation begins");
  EXPECT_EQ(machine.err.text(),
            "trace 5000000 +0.000 faults 7/0 main\n"
            "trace 5001500 +1.500 faults 12/1 invocation begins\n");
}

TEST(TraceLogTest, LineLongerThanItsBufferIsCutThere) {
  const std::string line = TraceLine(2000, 1000, PageFaults{1, 2}, std::string(300, 's'));
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.rfind("trace 2000 +1.000 faults 1/2 sss", 0), 0u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace common
