// The memory budget of read messages: each connection's own allowance, the
// shared pool and a connection's share of it, the order in which waiting
// connections get the pool, and messages that hold it too long while others
// wait.
#include "runtime/rpc/read_budget.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace runtime {
namespace {

using std::chrono::milliseconds;

// Waits (up to 5 s) until `count` connections wait for the pool of `budget`.
bool WaitForWaiting(const ReadBudget& budget, size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (budget.waiting_for_pool() == count) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Takes a message of `bytes` on `connection` on a thread of its own; the
// future holds the pending charge once it has been granted.
std::future<ConnectionBudget::Charge> TakeLater(ConnectionBudget* connection, uint64_t bytes) {
  return std::async(std::launch::async, [connection, bytes] {
    connection->TakeForMessage(bytes);
    return connection->TakePending();
  });
}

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

TEST(ReadBudgetTest, TheNewestWaitingMessageGetsThePoolFirst) {
  ReadBudget budget(/*shared_bytes=*/1000, /*allowance_bytes=*/100, /*share_bytes=*/1000);
  ConnectionBudget holder(&budget);
  ConnectionBudget older(&budget);
  ConnectionBudget newer(&budget);
  holder.TakeForMessage(500);
  holder.MessageArrived();
  ConnectionBudget::Charge held = holder.TakePending();

  auto older_granted = TakeLater(&older, 300);
  ASSERT_TRUE(WaitForWaiting(budget, 1));
  auto newer_granted = TakeLater(&newer, 300);
  ASSERT_TRUE(WaitForWaiting(budget, 2));
  held = {};
  ASSERT_EQ(newer_granted.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(older_granted.wait_for(milliseconds(100)), std::future_status::timeout);
  newer_granted.get() = {};
  ASSERT_EQ(older_granted.wait_for(milliseconds(5000)), std::future_status::ready);
}

TEST(ReadBudgetTest, AMessageStillArrivingIsCutOffOnceOthersHaveWaitedItsYieldTime) {
  ReadBudget budget(/*shared_bytes=*/1000, /*allowance_bytes=*/100, /*share_bytes=*/1000,
                    /*yield_time=*/milliseconds(300));
  std::promise<void> cut;
  std::atomic<int> cuts{0};
  ConnectionBudget stalled(&budget, [&] {
    if (cuts++ == 0) cut.set_value();
  });
  ConnectionBudget host(&budget);
  stalled.TakeForMessage(500);  // granted; its bytes do not come

  // While nobody waits, it keeps the pool for as long as its connection
  // lets a message take.
  std::future<void> cut_off = cut.get_future();
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(cuts, 0);

  // Once another connection waits, it has its yield time from then on.
  auto granted = TakeLater(&host, 500);
  ASSERT_TRUE(WaitForWaiting(budget, 1));
  EXPECT_EQ(cut_off.wait_for(milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(cut_off.wait_for(milliseconds(5000)), std::future_status::ready);
  // Its reading thread sees the stream end and lets the charge go.
  EXPECT_EQ(granted.wait_for(milliseconds(100)), std::future_status::timeout);
  (void)stalled.TakePending();
  ASSERT_EQ(granted.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(cuts, 1);
}

TEST(ReadBudgetTest, MessagesThatHaveArrivedAreNeverCutOff) {
  ReadBudget budget(/*shared_bytes=*/1000, /*allowance_bytes=*/100, /*share_bytes=*/1000,
                    /*yield_time=*/milliseconds(50));
  std::atomic<int> cuts{0};
  ConnectionBudget peer(&budget, [&] { ++cuts; });
  ConnectionBudget host(&budget);
  // A message read whole, then one whose read failed: both hold their
  // memory until answered or dropped, however long others wait.
  peer.TakeForMessage(200);
  peer.MessageArrived();
  ConnectionBudget::Charge answered_later = peer.TakePending();
  peer.TakeForMessage(200);
  ConnectionBudget::Charge failed = peer.TakePending();

  auto granted = TakeLater(&host, 300);
  ASSERT_TRUE(WaitForWaiting(budget, 1));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(cuts, 0);
  EXPECT_EQ(granted.wait_for(milliseconds(0)), std::future_status::timeout);
  failed = {};
  ASSERT_EQ(granted.wait_for(milliseconds(5000)), std::future_status::ready);
}

}  // namespace
}  // namespace runtime
