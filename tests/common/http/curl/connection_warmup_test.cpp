/*
 * Checks the bookkeeping that decides when a connection to a host is worth opening ahead of a
 * request. A Claim that returns true puts a warm-up in flight, and Finish ends it and says whether
 * a connection stayed open; Used records one left by an ordinary exchange. WaitFor blocks while a
 * claim is in flight, up to a limit.
 */
#include "common/http/curl/connection_warmup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace common::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(WarmupBookTest, WarmsOnlyWhereNoConnectionIsOpenOrBeingOpened) {
  WarmupBook book(seconds(90));
  EXPECT_TRUE(book.Claim("config:443"));
  EXPECT_FALSE(book.Claim("config:443")) << "one in flight";
  EXPECT_TRUE(book.Claim("storage:443")) << "hosts are independent";
  book.Finish("config:443", /*open=*/true);
  EXPECT_FALSE(book.Claim("config:443")) << "its connection is open";

  book.Used("other:443");
  EXPECT_FALSE(book.Claim("other:443")) << "an exchange just left a connection open";

  // Over HTTP/1.1 only the TLS session is kept: the host is warmed again
  // (a resumed handshake) until a request leaves a connection open.
  book.Finish("storage:443", /*open=*/false);
  EXPECT_TRUE(book.Claim("storage:443"));
}

TEST(WarmupBookTest, ConnectionsOlderThanTheIdleLifetimeAreWarmedAgain) {
  // A lifetime of zero makes a connection too old as soon as it is recorded, so the test need not
  // sleep.
  WarmupBook book(seconds(0));
  book.Used("config:443");
  EXPECT_TRUE(book.Claim("config:443"));
}

TEST(WarmupBookTest, WaitForReturnsWhenTheWarmUpEndsOrAtTheLimit) {
  WarmupBook book(seconds(90));
  book.WaitFor("never-claimed:443", WarmupBook::Clock::now() + seconds(10));  // returns at once

  ASSERT_TRUE(book.Claim("config:443"));
  auto begin = WarmupBook::Clock::now();
  book.WaitFor("config:443", begin + milliseconds(50));
  EXPECT_GE(WarmupBook::Clock::now() - begin, milliseconds(50))
      << "still in flight: waits to the limit";

  // The claim above is still in flight, so this Finish is what ends the second wait, well before
  // its ten seconds.
  std::thread finisher([&book] {
    std::this_thread::sleep_for(milliseconds(20));
    book.Finish("config:443", true);
  });
  book.WaitFor("config:443", WarmupBook::Clock::now() + seconds(10));
  finisher.join();
  EXPECT_FALSE(book.Claim("config:443"));
}

}  // namespace
}  // namespace common::http
