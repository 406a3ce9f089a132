#include "common/http/curl/easy_pool.h"

#include <gtest/gtest.h>

#include <set>

namespace common::http {
namespace {

TEST(EasyPoolTest, HandlesGivenBackServeAgainUpToTheIdleLimit) {
  EasyPool pool(2);
  CURL* first = pool.Acquire();
  CURL* second = pool.Acquire();
  CURL* third = pool.Acquire();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::set<CURL*>({first, second, third}).size(), 3u);
  pool.Release(first);
  pool.Release(second);
  pool.Release(third);  // past the limit: cleaned up
  EXPECT_EQ(pool.idle(), 2u);
  const std::set<CURL*> again = {pool.Acquire(), pool.Acquire()};
  EXPECT_EQ(again, std::set<CURL*>({first, second}));
  EXPECT_EQ(pool.idle(), 0u);
  for (CURL* easy : again) pool.Release(easy);
}

// An idle handle must not keep the share of its last transfer: a share let
// go can only be closed once no handle uses it (libcurl refuses with
// CURLSHE_IN_USE), and until then its connections stay open.
TEST(EasyPoolTest, AHandleGivenBackNoLongerUsesItsShare) {
  EasyPool pool;
  CURLSH* share = curl_share_init();
  ASSERT_NE(share, nullptr);
  CURL* easy = pool.Acquire();
  ASSERT_NE(easy, nullptr);
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, share), CURLE_OK);
  pool.Release(easy);
  EXPECT_EQ(pool.idle(), 1u);
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
}

}  // namespace
}  // namespace common::http
