/*
 * Checks the bookkeeping that decides when a host's connection is prepared ahead of a request, and
 * the socket helpers used with it. A host is claimed, prepared and finished, or marked as used by
 * an exchange; another claim succeeds only when nothing is in flight and no fresh connection is
 * booked. The socket tests use real loopback sockets, because a noted descriptor is found by
 * asking for its local port. Timing tests use short sleeps with generous limits, so slow machines
 * don't fail them.
 */
#include "common/http/curl/preparation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace common::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PreparationsTest, PreparesOnlyWhereNoConnectionIsOpenOrBeingPrepared) {
  // The idle lifetime of 90 seconds far outlasts the test, so a refused claim comes from the
  // booked state and age plays no part.
  Preparations book(seconds(90));
  EXPECT_TRUE(book.Claim("config:443"));
  EXPECT_FALSE(book.Claim("config:443")) << "one in flight";
  EXPECT_TRUE(book.Claim("storage:443")) << "hosts are independent";
  book.Finish("config:443", /*open=*/true);
  EXPECT_FALSE(book.Claim("config:443")) << "its connection is open";

  book.Used("other:443");
  EXPECT_FALSE(book.Claim("other:443")) << "an exchange just left a connection open";

  // Over HTTP/1.1 only the TLS session is kept: the host is prepared again
  // (a resumed handshake) until a request leaves a connection open.
  book.Finish("storage:443", /*open=*/false);
  EXPECT_TRUE(book.Claim("storage:443"));
}

TEST(PreparationsTest, ConnectionsOlderThanTheIdleLifetimeArePreparedAgain) {
  // With a lifetime of zero, a connection noted an instant ago is already too old, so the test
  // needs no sleep.
  Preparations book(seconds(0));
  book.Used("config:443");
  EXPECT_TRUE(book.Claim("config:443"));
}

// Every exchange notes its host: a process that reaches many buckets keeps
// only the hosts touched last, never one being prepared.
TEST(PreparationsTest, TheBookRemembersABoundedNumberOfHosts) {
  Preparations book(seconds(90));
  // Claimed before all the others, this host is the oldest in the book. Only its being in flight
  // can spare it when room is needed.
  ASSERT_TRUE(book.Claim("config:443"));
  book.Used("first-bucket:443");
  // With the two hosts above, kMaxHosts + 2 are noted in all, so the book has to drop some. The
  // first bucket is the oldest that is not in flight.
  for (size_t i = 0; i < Preparations::kMaxHosts; ++i) {
    book.Used("bucket-" + std::to_string(i) + ":443");
  }
  EXPECT_FALSE(book.Claim("config:443")) << "in flight: never forgotten";
  EXPECT_TRUE(book.Claim("first-bucket:443")) << "touched longest ago: forgotten";
  // The name is fixed while the loop follows kMaxHosts: bucket-63 is the last host touched when
  // the constant is 64. With a smaller constant it would never be noted and this claim would
  // succeed, so the two must change together.
  EXPECT_FALSE(book.Claim("bucket-63:443")) << "touched last: remembered";
}

TEST(PreparationsTest, WaitForReturnsWhenThePreparationEndsOrAtTheLimit) {
  Preparations book(seconds(90));
  book.WaitFor("never-claimed:443", Preparations::Clock::now() + seconds(10));  // at once

  ASSERT_TRUE(book.Claim("config:443"));
  auto begin = Preparations::Clock::now();
  // The limit is a point in time, not a duration. Deriving it from the same `begin` as the check
  // below makes 50 ms a firm lower bound.
  book.WaitFor("config:443", begin + milliseconds(50));
  EXPECT_GE(Preparations::Clock::now() - begin, milliseconds(50))
      << "still in flight: waits to the limit";

  // Finishes the preparation from another thread while the main one waits. The 10 second limit
  // below is only a backstop, and the join is needed because destroying a thread that is still
  // joinable ends the program.
  std::thread finisher([&book] {
    std::this_thread::sleep_for(milliseconds(20));
    book.Finish("config:443", true);
  });
  book.WaitFor("config:443", Preparations::Clock::now() + seconds(10));
  finisher.join();
  EXPECT_FALSE(book.Claim("config:443"));
}

TEST(PreparationsTest, StartRunsOnePreparationPerHostAndBooksWhatItLeft) {
  Preparations book(seconds(90));
  std::atomic<int> runs{0};
  book.Start("open:443", [&runs] {
    ++runs;
    return true;
  });
  // Waiting here matters: a second Start while the first still runs would be turned down for being
  // in flight, and the test would no longer show that an open connection is enough. The callback's
  // return value is what gets booked as open.
  book.WaitFor("open:443", Preparations::Clock::now() + seconds(30));
  book.Start("open:443", [&runs] {
    ++runs;
    return true;
  });  // its connection is open: not run
  // Gives a second run, had one been started by mistake, time to end before the counter is read
  // and before `runs` goes out of scope.
  book.WaitFor("open:443", Preparations::Clock::now() + seconds(30));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(book.Claim("open:443"));

  // One that throws leaves nothing open, and nothing in flight.
  book.Start("failing:443", []() -> bool { throw std::runtime_error("no connection"); });
  book.WaitFor("failing:443", Preparations::Clock::now() + seconds(30));
  EXPECT_TRUE(book.Claim("failing:443"));
}

TEST(TicketWaitTest, TwiceTheHandshakeWithinBounds) {
  struct Case {
    milliseconds handshake;
    milliseconds wait;
  };
  // The wait is double the handshake, held between 2 and 200 ms: 0 is raised to 2, 3 gives 6, 100
  // reaches the cap exactly, and 5000 would give 10000 but is cut to 200.
  for (const Case& c :
       {Case{milliseconds(0), milliseconds(2)}, Case{milliseconds(1), milliseconds(2)},
        Case{milliseconds(3), milliseconds(6)}, Case{milliseconds(40), milliseconds(80)},
        Case{milliseconds(100), milliseconds(200)}, Case{milliseconds(5000), milliseconds(200)}}) {
    EXPECT_EQ(TicketWait(c.handshake), c.wait) << c.handshake.count() << " ms";
  }
}

// A socket of the given family bound to a free loopback port.
class BoundSocket {
 public:
  // Failures are not reported here but show in bound(), so a test can assert on it or skip. The
  // port is left at zero in the address, which lets the system choose a free one.
  explicit BoundSocket(int family) : fd_(::socket(family, SOCK_STREAM, 0)) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    // getsockname reads the buffer's size from `length` and overwrites it with the address's size,
    // so it is reset from the family's size to that of the whole storage.
    length = sizeof address;
    if (bound_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_ && port_ > 0; }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_;
  bool bound_ = false;
  int port_ = -1;
};

TEST(OpenedSocketsTest, FindsTheSocketBoundToTheLocalPort) {
  BoundSocket v4(AF_INET);
  ASSERT_TRUE(v4.bound());
  BoundSocket other(AF_INET);
  ASSERT_TRUE(other.bound());
  OpenedSockets sockets;
  EXPECT_EQ(sockets.AtLocalPort(v4.port()), CURL_SOCKET_BAD) << "none noted";
  // The wanted socket is noted second and the other one first, and both are looked up, so the
  // match has to be made by port and not by position.
  sockets.Note(other.fd());
  sockets.Note(v4.fd());
  EXPECT_EQ(sockets.AtLocalPort(v4.port()), v4.fd());
  EXPECT_EQ(sockets.AtLocalPort(other.port()), other.fd());

  BoundSocket v6(AF_INET6);
  if (v6.bound()) {  // hosts without IPv6 have no loopback to bind
    sockets.Note(v6.fd());
    EXPECT_EQ(sockets.AtLocalPort(v6.port()), v6.fd());
  }
}

TEST(OpenedSocketsTest, KeepsOnlyTheLastFewAndSkipsClosedOnes) {
  BoundSocket first(AF_INET);
  ASSERT_TRUE(first.bound());
  OpenedSockets sockets;
  sockets.Note(first.fd());
  int unused_port = first.port();
  {
    BoundSocket closed(AF_INET);
    ASSERT_TRUE(closed.bound());
    sockets.Note(closed.fd());
    // Kept because the object, and with it the descriptor, is gone after this block. A closed
    // descriptor has no local address left to match.
    unused_port = closed.port();
  }
  EXPECT_EQ(sockets.AtLocalPort(unused_port), CURL_SOCKET_BAD) << "closed: no address";
  EXPECT_EQ(sockets.AtLocalPort(first.port()), first.fd());

  // Held by pointer so that growing the vector moves pointers only and each descriptor keeps a
  // single owner. All stay open to the end, so no port is reused among them.
  std::vector<std::unique_ptr<BoundSocket>> later;
  // Noting kTracked further sockets pushes out everything noted earlier, the first one included,
  // although it is still open.
  for (size_t i = 0; i < OpenedSockets::kTracked; ++i) {
    later.push_back(std::make_unique<BoundSocket>(AF_INET));
    ASSERT_TRUE(later.back()->bound());
    sockets.Note(later.back()->fd());
  }
  EXPECT_EQ(sockets.AtLocalPort(first.port()), CURL_SOCKET_BAD) << "forgotten";
  EXPECT_EQ(sockets.AtLocalPort(later.back()->port()), later.back()->fd());
}

TEST(WaitForTicketTest, ReturnsOnceTheConnectionIsReadable) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::write(pair[1], "t", 1), 1);  // the ticket has come
  // Readable already: returns without waiting out the (long) limit.
  WaitForTicket(pair[0], milliseconds(120 * 1000));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace common::http
