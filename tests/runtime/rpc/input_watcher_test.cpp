/*
 * Checks over real socket pairs when a watch calls back: once per arming when there is input, and
 * not while unarmed, disarmed or destroyed. Each test counts callbacks in an atomic, makes the
 * peer write or close, then waits with Eventually for a call that must come or with StaysAt for
 * one that must not.
 */
#include "runtime/rpc/input_watcher.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace runtime {
namespace {

using std::chrono::milliseconds;

// A connected pair of sockets: the watched end and the peer that writes.
struct SocketPair {
  // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot be
  // used in a constructor.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int watched() const { return fds[0]; }
  void PeerWrites() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  void Drain() const {
    char buffer[64];
    (void)!::read(fds[0], buffer, sizeof(buffer));
  }
  int fds[2] = {-1, -1};
};

// Polls for up to 10 s.
bool Eventually(const std::atomic<int>& calls, int wanted) {
  for (int i = 0; i < 1000 && calls.load() < wanted; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  // Passes on more calls than wanted too, so a test that needs an exact count follows up with
  // StaysAt.
  return calls.load() >= wanted;
}

// Whether `calls` stays at `expected` for a while.
bool StaysAt(const std::atomic<int>& calls, int expected) {
  std::this_thread::sleep_for(milliseconds(100));
  return calls.load() == expected;
}

TEST(InputWatcherTest, CallsBackOncePerArmingWhenThereIsInput) {
  auto watcher = InputWatcher::Start();
  ASSERT_TRUE(watcher.ok()) << watcher.status().message();
  SocketPair sockets;
  // Declared before the watch so that it is destroyed after it; the callback refers to it.
  std::atomic<int> calls{0};
  auto watch = (*watcher)->Add(sockets.watched(), [&] { ++calls; });
  ASSERT_TRUE(watch.ok()) << watch.status().message();

  sockets.PeerWrites();
  EXPECT_TRUE(StaysAt(calls, 0)) << "not armed yet";
  (*watch)->Arm();  // input is already waiting: at once
  EXPECT_TRUE(Eventually(calls, 1));
  EXPECT_TRUE(StaysAt(calls, 1)) << "one call per arming, though the input is still there";

  sockets.Drain();
  (*watch)->Arm();
  EXPECT_TRUE(StaysAt(calls, 1)) << "armed, but nothing to read";
  sockets.PeerWrites();
  EXPECT_TRUE(Eventually(calls, 2));

  // With the input drained, arming cannot fire before the disarming that follows.
  sockets.Drain();
  (*watch)->Arm();
  (*watch)->Disarm();
  sockets.PeerWrites();
  EXPECT_TRUE(StaysAt(calls, 2)) << "disarmed";
}

TEST(InputWatcherTest, NoCallbackAfterTheWatchIsGone) {
  auto watcher = InputWatcher::Start();
  ASSERT_TRUE(watcher.ok());
  SocketPair first, second;
  std::atomic<int> first_calls{0}, second_calls{0};
  auto first_watch = (*watcher)->Add(first.watched(), [&] { ++first_calls; });
  auto second_watch = (*watcher)->Add(second.watched(), [&] { ++second_calls; });
  ASSERT_TRUE(first_watch.ok() && second_watch.ok());
  (*first_watch)->Arm();
  first_watch->reset();
  first.PeerWrites();
  (*second_watch)->Arm();
  second.PeerWrites();
  // The second watch firing shows the watcher was handling input after the first peer wrote, so
  // the first one's silence is not mere delay.
  EXPECT_TRUE(Eventually(second_calls, 1));
  EXPECT_TRUE(StaysAt(first_calls, 0));
}

TEST(InputWatcherTest, PeerClosingCountsAsInput) {
  auto watcher = InputWatcher::Start();
  ASSERT_TRUE(watcher.ok());
  SocketPair sockets;
  std::atomic<int> calls{0};
  auto watch = (*watcher)->Add(sockets.watched(), [&] { ++calls; });
  ASSERT_TRUE(watch.ok());
  (*watch)->Arm();
  ::shutdown(sockets.fds[1], SHUT_WR);
  // No byte was sent; the end of the stream alone must wake the watch.
  EXPECT_TRUE(Eventually(calls, 1));
}

}  // namespace
}  // namespace runtime
