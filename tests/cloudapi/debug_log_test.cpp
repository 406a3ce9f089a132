#include "cloudapi/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "common/local_time.h"
#include "tests/common/fake_env.h"

namespace cloudapi {
namespace {

// A debug line takes its time from the Env's clock and goes to its
// standard error.
TEST(DebugLogTest, LinesAreStampedByTheEnvsClock) {
  common::UseTimeZone("UTC");
  env_testing::FakeMachine machine;
  machine.now = 1700000200;
  const DebugLog log(machine.env());
  const int line = __LINE__ + 1;
  log.Print("[DEBUG] something");
  EXPECT_EQ(machine.err.text(), "2023/11/14 22:16:40 debug_log_test.cpp:" + std::to_string(line) +
                                    ": [DEBUG] something\n");
  EXPECT_EQ(machine.out.text(), "");
}

}  // namespace
}  // namespace cloudapi
