// The table of open connections: which connection makes room at the cap,
// and the bound on connections being closed.
#include "runtime/rpc/connection_table.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace runtime {
namespace {

// Socket pairs whose first ends stand for a table's connections.
class SocketPairs {
 public:
  explicit SocketPairs(int count) : pairs_(count) {
    for (auto& pair : pairs_) {
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) != 0) pair = {-1, -1};
    }
  }
  ~SocketPairs() {
    for (auto& pair : pairs_) {
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
  int fd(int i) const { return pairs_[i][0]; }
  // Whether connection `i` has been shut down (its peer reads the end).
  bool ShutDown(int i) const {
    char byte;
    return ::recv(pairs_[i][1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  std::vector<std::array<int, 2>> pairs_;
};

TEST(ConnectionTableTest, AtTheCapTheIdlestConnectionIsClosed) {
  ConnectionTable table(4);
  SocketPairs sockets(8);
  std::vector<std::shared_ptr<ConnectionTable::Entry>> entries;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(table.Add(sockets.fd(i)));
    ASSERT_TRUE(entries.back());
  }
  // 0: an invocation answered, then idle (longest); 1: a call in flight;
  // 2: pinged, then idle; 3: never called (newest).
  ASSERT_TRUE(entries[0]->BeginWork(/*call=*/true));
  entries[0]->EndWork(/*invocation=*/true);
  ASSERT_TRUE(entries[1]->BeginWork(/*call=*/true));
  ASSERT_TRUE(entries[2]->BeginWork(/*call=*/true));
  entries[2]->EndWork();

  // Each new connection is registered at once, having shut one down: the
  // one never called goes first, however new; then the pinged one; the one
  // that has had an invocation answered last, however long idle.
  std::vector<int> pair_of = {0, 1, 2, 3};  // the socket pair of each entry
  int next_pair = 5;
  for (int closed : {3, 2, 0}) {
    SCOPED_TRACE("closed " + std::to_string(closed));
    std::shared_ptr<ConnectionTable::Entry> added = table.Add(sockets.fd(next_pair));
    ASSERT_TRUE(added);
    EXPECT_TRUE(sockets.ShutDown(pair_of[closed]));
    EXPECT_FALSE(entries[closed]->BeginWork(/*call=*/true));
    for (int other = 0; other < 4; ++other) {
      if (other != closed) {
        EXPECT_FALSE(sockets.ShutDown(pair_of[other])) << other;
      }
    }
    table.Remove(entries[closed]);
    entries[closed] = added;
    pair_of[closed] = next_pair++;
    ASSERT_TRUE(added->BeginWork(/*call=*/false));  // busy from now on
  }
  EXPECT_EQ(table.size(), 4u);

  // Every connection busy: a new one is refused at once and none is shut
  // down. Once one is idle again, it makes room.
  EXPECT_FALSE(table.Add(sockets.fd(4)));
  EXPECT_FALSE(sockets.ShutDown(1));
  entries[1]->EndWork(/*invocation=*/true);
  EXPECT_TRUE(table.Add(sockets.fd(4)));
  EXPECT_TRUE(sockets.ShutDown(1));
}

TEST(ConnectionTableTest, ConnectionsBeingClosedAreBounded) {
  ConnectionTable table(/*capacity=*/1, /*max_closing=*/1);
  SocketPairs sockets(3);
  std::shared_ptr<ConnectionTable::Entry> first = table.Add(sockets.fd(0));
  ASSERT_TRUE(first);
  std::shared_ptr<ConnectionTable::Entry> second = table.Add(sockets.fd(1));
  ASSERT_TRUE(second);
  EXPECT_TRUE(sockets.ShutDown(0));
  // The first has not ended yet: the idle second is not shut down for a
  // third, which is refused.
  EXPECT_FALSE(table.Add(sockets.fd(2)));
  EXPECT_FALSE(sockets.ShutDown(1));
  table.Remove(first);
  EXPECT_TRUE(table.Add(sockets.fd(2)));
  EXPECT_TRUE(sockets.ShutDown(1));
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace runtime
