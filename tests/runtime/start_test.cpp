// Start-up failures end the process with one log line and status 1.
#include <gtest/gtest.h>

#include "common/variables.h"
#include "runtime/rpc/tcp.h"
#include "runtime/server.h"
#include "tests/runtime/test_handlers.h"

namespace runtime {
namespace {

TEST(StartDeathTest, PortAlreadyTakenIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto taken = Listener::Listen("0.0.0.0:0");
  ASSERT_TRUE(taken.ok());
  // The death test runs in a fresh process that takes a port of its own.
  EXPECT_EXIT(
      {
        common::Variables start_up;
        start_up.Set("_LAMBDA_SERVER_PORT", std::to_string((*taken)->port()));
        Start(runtime_test::NullHandler(), start_up);
      },
      testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} listen tcp 0\\.0\\.0\\.0:[0-9]+: "
      "bind: address already in use\n$");
}

TEST(StartDeathTest, PortThatNamesNoPortIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        common::Variables start_up;
        start_up.Set("_LAMBDA_SERVER_PORT", "99999");
        Start(Handler(), start_up);
      },
      testing::ExitedWithCode(1),
      "^[0-9/]{10} [0-9:]{8} listen tcp 0\\.0\\.0\\.0:99999: invalid port\n$");
}

}  // namespace
}  // namespace runtime
