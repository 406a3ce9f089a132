#include "runtime/client_context.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace runtime {
namespace {

// The host's keys select the members, the application's without regard to
// letter case; keys that select nothing are skipped.
TEST(RequestClientContextTest, DecodesTheHostsKeys) {
  RequestClientContext context;
  ASSERT_TRUE(common::json::Decode("{\"Client\":{\"installation_id\":\"i\",\"APP_TITLE\":\"t\","
                                   "\"app_version_code\":\"v\",\"app_package_name\":\"p\"},"
                                   "\"env\":{\"k\":\"v\"},\"custom\":{\"c\":\"d\"},\"other\":1}",
                                   &context)
                  .ok());
  EXPECT_EQ(context.Client.InstallationID, "i");
  EXPECT_EQ(context.Client.AppTitle, "t");
  EXPECT_EQ(context.Client.AppVersionCode, "v");
  EXPECT_EQ(context.Client.AppPackageName, "p");
  EXPECT_EQ(context.Env.at("k"), "v");
  EXPECT_EQ(context.Custom.at("c"), "d");
}

}  // namespace
}  // namespace runtime
