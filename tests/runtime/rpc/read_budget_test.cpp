// The memory budget of read messages: each connection's own allowance, the
// shared pool and a connection's share of it.
#include "runtime/rpc/read_budget.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace runtime {
namespace {

using std::chrono::milliseconds;

TEST(ReadBudgetTest, SmallMessagesUseTheAllowanceLargeOnesWaitForThePool) {
  ReadBudget budget(/*shared_bytes=*/1000, /*allowance_bytes=*/100, /*share_bytes=*/600);
  ConnectionBudget host(&budget);
  ConnectionBudget peer(&budget);
  ConnectionBudget other(&budget);

  // The peer holds the largest share it may: 2 x 300 bytes.
  peer.TakeForMessage(300);
  ConnectionBudget::Charge held = peer.TakePending();
  EXPECT_EQ(held.bytes(), 600u);
  EXPECT_EQ(budget.shared_in_use(), 600u);

  // The host's small messages never wait, however full the pool.
  other.TakeForMessage(200);
  ConnectionBudget::Charge other_held = other.TakePending();
  EXPECT_EQ(budget.shared_in_use(), 1000u);
  host.TakeForMessage(50);
  EXPECT_EQ(host.TakePending().bytes(), 100u);

  // A larger one waits its turn at the pool until bytes come back.
  auto waiting = std::async(std::launch::async, [&] {
    host.TakeForMessage(200);
    return host.TakePending();
  });
  EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
  held.ShrinkTo(300);  // the message is decoded: half of it stays
  EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
  other_held = {};
  ASSERT_EQ(waiting.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(waiting.get().bytes(), 400u);
  EXPECT_EQ(budget.shared_in_use(), 300u);  // the host's charge has been dropped

  // Over its share, a connection waits for its own calls to be answered,
  // even with the pool free.
  auto over_share = std::async(std::launch::async, [&] {
    peer.TakeForMessage(200);
    return peer.TakePending();
  });
  EXPECT_EQ(over_share.wait_for(milliseconds(100)), std::future_status::timeout);
  held = {};
  ASSERT_EQ(over_share.wait_for(milliseconds(5000)), std::future_status::ready);
}

}  // namespace
}  // namespace runtime
