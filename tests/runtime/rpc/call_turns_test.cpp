// The turns of serial calls: queued calls run in the order they came.
#include "runtime/rpc/call_turns.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/rpc/worker_threads.h"
#include "tests/runtime/test_handlers.h"

namespace runtime {
namespace {

using runtime_test::Gate;

TEST(CallTurnsTest, CallsTakeTurnsInTheOrderTheyCame) {
  WorkerThreads workers;
  CallTurns turns;
  std::mutex mu;
  std::vector<int> order;
  Gate all_done;
  ASSERT_TRUE(turns.EnterOrQueue(nullptr));  // the first takes its turn at once
  constexpr int kQueued = 20;
  for (int i = 1; i <= kQueued; ++i) {
    EXPECT_FALSE(turns.EnterOrQueue([&, i] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      turns.Leave(&workers);
      // Last: once the gate is open the test may end and destroy `turns`.
      if (i == kQueued) all_done.Open();
    }));
  }
  turns.Leave(&workers);
  ASSERT_TRUE(all_done.WaitLimited());
  std::vector<int> expected;
  for (int i = 1; i <= kQueued; ++i) expected.push_back(i);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace runtime
