// Building the signed HTTP request of an API call from its completed base.
#include "cloudapi/tc3_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudapi/api_error.h"
#include "tests/common/fake_env.h"

namespace cloudapi {
namespace {

// Sets what signing needs but no deadline and no path, so tests add the deadline themselves.
ApiRequestBase CompletedBase(std::string domain) {
  ApiRequestBase base;
  base.domain = std::move(domain);
  base.service = "kms";
  base.version = "2019-01-18";
  base.action = "DescribeKey";
  // Unix seconds as decimal text. The value is 2023-11-15 00:00:00 UTC, the first second of that
  // day, so the date in the credential scope would come out as 2023-11-14 if it were taken in a
  // zone west of UTC.
  base.params["Timestamp"] = "1700006400";
  base.params["RequestClient"] = "client-1";
  return base;
}

TEST(Tc3RequestTest, SignedPostToTheBasesAddress) {
  env_testing::FakeMachine machine;
  DebugLog log(machine.env());
  const ApiCredential credential{"AKIDEXAMPLE", "secret", "token-1"};
  Tc3RequestContext context;
  // The context holds plain pointers to the credential and the log, so both must outlive the
  // builds that use it.
  context.credential = &credential;
  context.region = "ap-shanghai";
  context.timeout = std::chrono::seconds(60);
  context.log = &log;
  ApiRequestBase base = CompletedBase("kms.internal.tencentcloudapi.com");
  // The deadline comes from the base and the timeout from the context. The request carries both
  // unchanged, and neither is derived from the other.
  base.deadline = common::DeadlineClock::now() + std::chrono::seconds(5);
  EXPECT_EQ(RequestAddress(base), "https://kms.internal.tencentcloudapi.com/");

  common::Result<common::http::HttpRequest> request =
      BuildTc3Request(base, R"({"KeyId":"key-1"})", context);
  ASSERT_TRUE(request.ok()) << request.status().message();
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://kms.internal.tencentcloudapi.com/");
  EXPECT_EQ(request->host, "kms.internal.tencentcloudapi.com");
  EXPECT_EQ(request->body, R"({"KeyId":"key-1"})");
  EXPECT_EQ(request->timeout, std::chrono::seconds(60));
  EXPECT_EQ(request->deadline, base.deadline);
  std::vector<std::string> names;
  for (const auto& [name, value] : request->headers.entries()) names.push_back(name);
  // The whole list is compared in order, so an added, missing or moved header fails. Entries in
  // params such as RequestClient become headers with the X-TC- prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"X-TC-Action", "X-TC-Version", "X-TC-Timestamp",
                                             "X-TC-RequestClient", "X-TC-Language", "X-TC-Region",
                                             "X-TC-Token", "Content-Type", "Authorization",
                                             "User-Agent"}));
  EXPECT_EQ(request->headers.Get("X-TC-Region"), "ap-shanghai");
  EXPECT_EQ(request->headers.Get("X-TC-Token"), "token-1");
  // A result of 0 from rfind with position 0 means the value starts with this text. The signature
  // that follows is not compared.
  EXPECT_EQ(request->headers.Get("Authorization")
                ->rfind("TC3-HMAC-SHA256 Credential=AKIDEXAMPLE/2023-11-15/kms/tc3_request, "
                        "SignedHeaders=content-type;host, Signature=",
                        0),
            0u);
  EXPECT_EQ(machine.err.text(), "");

  // No region, no token: neither header.
  const ApiCredential long_term{"AKIDEXAMPLE", "secret", ""};
  context.credential = &long_term;
  // The context is reused with only the region and the credential changed, so the two missing
  // headers can be due to nothing else.
  context.region.clear();
  request = BuildTc3Request(base, "{}", context);
  ASSERT_TRUE(request.ok());
  EXPECT_FALSE(request->headers.Has("X-TC-Region"));
  EXPECT_FALSE(request->headers.Has("X-TC-Token"));
}

// An empty domain, a space and a port that is not a number are refused with a status, so no
// request comes back for a caller to send.
TEST(Tc3RequestTest, NothingIsBuiltForADomainOrTimestampThatCannotBeUsed) {
  env_testing::FakeMachine machine;
  DebugLog log(machine.env());
  const ApiCredential credential{"AKIDEXAMPLE", "secret", ""};
  Tc3RequestContext context;
  context.credential = &credential;
  context.log = &log;
  for (const char* domain : {"", "host name", "host:port"}) {
    common::Result<common::http::HttpRequest> request =
        BuildTc3Request(CompletedBase(domain), "{}", context);
    ASSERT_FALSE(request.ok()) << domain;
    EXPECT_EQ(request.status().kind(), kApiClientFailure) << domain;
  }
  // The domain is usable here, which leaves the timestamp as the only cause of failure.
  ApiRequestBase base = CompletedBase("config.internal.tencentcloudapi.com");
  // The text must be a number to its end. Leading digits are not enough, and the message quotes
  // the value as given.
  base.params["Timestamp"] = "17000x";
  common::Result<common::http::HttpRequest> request = BuildTc3Request(base, "{}", context);
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.status().message(), "invalid request timestamp \"17000x\"");
}

}  // namespace
}  // namespace cloudapi
