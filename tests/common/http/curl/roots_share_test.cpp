#include "common/http/curl/roots_share.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace common::http {
namespace {

TEST(RootsShareCacheTest, KeepsOneSharePerIdentityAndLetsTheOneUsedLongestAgoGo) {
  RootsShareCache cache(3);
  std::weak_ptr<RootsShare> a = cache.Get("a");
  std::weak_ptr<RootsShare> b = cache.Get("b");
  EXPECT_EQ(cache.Get("a"), a.lock());  // "a" used last now
  std::weak_ptr<RootsShare> c = cache.Get("c");
  EXPECT_EQ(cache.size(), 3u);

  // Full: "b", used longest ago, goes, and with it its share.
  std::weak_ptr<RootsShare> d = cache.Get("d");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(b.expired());
  EXPECT_FALSE(a.expired());
  EXPECT_FALSE(c.expired());
  EXPECT_NE(cache.Get("b"), nullptr);  // made anew; "a" goes
  EXPECT_TRUE(a.expired());
}

TEST(RootsShareCacheTest, AShareLetGoLivesOnWhileATransferHoldsIt) {
  RootsShareCache cache(1);
  std::shared_ptr<RootsShare> in_use = cache.Get("in use");
  ASSERT_NE(in_use->share(), nullptr);
  std::weak_ptr<RootsShare> watch = in_use;
  cache.Get("other");
  EXPECT_FALSE(watch.expired());
  in_use.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace common::http
