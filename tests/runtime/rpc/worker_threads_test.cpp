#include "runtime/rpc/worker_threads.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/runtime/test_handlers.h"

namespace runtime {
namespace {

using runtime_test::Eventually;
using runtime_test::Gate;
using std::chrono::milliseconds;

TEST(WorkerThreadsTest, TasksRunSideBySideAndAreNeverQueued) {
  // Each task waits until all of them have started: queuing any one of
  // them behind another would leave the first ones waiting forever.
  constexpr int kTasks = 24;  // more than the threads kept waiting
  WorkerThreads workers(WorkerThreadsOptions{.max_idle = 4});
  for (int round = 0; round < 2; ++round) {  // the second round reuses threads
    std::atomic<int> started{0}, saw_all{0}, done{0};
    Gate round_started, round_done;
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(workers.Run([&] {
        if (++started == kTasks) round_started.Open();
        if (round_started.WaitLimited()) ++saw_all;
        if (++done == kTasks) round_done.Open();
      }));
    }
    ASSERT_TRUE(round_done.WaitLimited());
    EXPECT_EQ(saw_all.load(), kTasks) << "round " << round;
    EXPECT_TRUE(Eventually([&] { return workers.idle_count() == 4; })) << workers.idle_count();
  }
}

TEST(WorkerThreadsTest, AFinishedThreadTakesTheNextTask) {
  WorkerThreads workers;
  std::set<std::thread::id> threads;
  std::mutex mu;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Eventually([&] { return workers.idle_count() == (i == 0 ? 0u : 1u); }));
    Gate ran;
    ASSERT_TRUE(workers.Run([&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      // Last: once the gate is open the test may end and destroy `mu`.
      ran.Open();
    }));
    ASSERT_TRUE(ran.WaitLimited());
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerThreadsTest, WaitingThreadsEndAfterTheirIdleLifetime) {
  WorkerThreads workers(WorkerThreadsOptions{.max_idle = 4, .idle_lifetime = milliseconds(20)});
  Gate ran;
  ASSERT_TRUE(workers.Run([&] { ran.Open(); }));
  ASSERT_TRUE(ran.WaitLimited());
  EXPECT_TRUE(Eventually([&] { return workers.idle_count() == 0; }));
  // A new task still gets a thread.
  Gate ran_again;
  ASSERT_TRUE(workers.Run([&] { ran_again.Open(); }));
  EXPECT_TRUE(ran_again.WaitLimited());
}

TEST(WorkerThreadsTest, ABusyTaskOutlivesThePool) {
  Gate release, finished;
  {
    WorkerThreads workers;
    ASSERT_TRUE(workers.Run([&] {
      release.WaitLimited();
      finished.Open();
    }));
  }
  release.Open();
  EXPECT_TRUE(finished.WaitLimited());
}

}  // namespace
}  // namespace runtime
