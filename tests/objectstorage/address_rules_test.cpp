/*
 * Literal addresses go through the functions that decide which hosts count as storage, and the
 * answers are compared with tables. The first table gives raw strings to two pattern rules; domain
 * switching and redirect checks work on parsed Urls instead. BucketUrl goes the other way and
 * builds a Url from two names, which IsAcceptedBaseAddress then judges, so forming an address and
 * accepting it are separate steps. No state passes between cases.
 */
#include "objectstorage/address_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace objectstorage {
namespace {

// The two expectations are separate because a string can lie in a storage domain without being a
// bucket address. No row expects the reverse.
struct RuleCase {
  const char* address;
  bool storage_domain;
  bool bucket_address;
};

class AddressRulesTest : public testing::TestWithParam<RuleCase> {};

TEST_P(AddressRulesTest, Matches) {
  // Both rules get the unparsed text, so an address without a scheme, such as
  // b-1.ci.ap-x.tencentcos.cn/path, can match too.
  EXPECT_EQ(MatchesStorageDomainRule(GetParam().address), GetParam().storage_domain);
  EXPECT_EQ(MatchesBucketAddressRule(GetParam().address), GetParam().bucket_address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressRulesTest,
    testing::Values(RuleCase{"https://b-1250000000.cos.ap-guangzhou.myqcloud.com", true, true},
                    RuleCase{"b-1.ci.ap-x.tencentcos.cn/path", true, true},
                    RuleCase{"http://cos-internal.ap-1.myqcloud.com", true, true},
                    RuleCase{"https://file.myqcloud.com", true, true},
                    RuleCase{"https://1250000000.cos.ap-guangzhou.myqcloud.com", true, false},
                    RuleCase{"https://B-1.cos.ap-guangzhou.myqcloud.com", true, false},
                    RuleCase{"https://bucket.cos.ap-guangzhou.myqcloud.com", true, false},
                    // "cos." + region + domain matched anywhere, not only at the start.
                    RuleCase{"https://proxy.example.com/cos.ap-x.myqcloud.com", true, false},
                    RuleCase{"https://b-1.cos.ap-guangzhou2.myqcloud.com", false, false},
                    RuleCase{"https://b-1.cos.ap-x.example.com", false, false},
                    RuleCase{"ftp://b-1.cos.ap-x.myqcloud.com", true, false},
                    // A bucket label ends in "-" and digits after at least one character.
                    RuleCase{"https://a-1-2.cos.ap-x.myqcloud.com", true, true},
                    RuleCase{"https://-1.cos.ap-x.myqcloud.com", true, false},
                    RuleCase{"https://b-1.cos..myqcloud.com", false, false},
                    RuleCase{"https://1.file.tencentcos.cn", true, false}));

struct SwitchCase {
  const char* url;
  const char* switched;
};

class HostSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(HostSwitchTest, RewritesOnlyBucketHostsOfThePrimaryDomain) {
  common::http::Url url = common::http::ParseUrl(GetParam().url).value();
  // Comparing the whole text, not just the host, also shows that the port and the query survive
  // the switch, as with :8443 and /?q.
  EXPECT_EQ(SwitchToAlternateDomain(url).String(), GetParam().switched);
}

// A host that does not qualify comes back exactly as it went in, so those rows repeat their input.
// The accelerate host, the ci host, a bucket label without digits and the region ap-2 all stay on
// myqcloud.com, while an extra label in front, as in x.b-1, does not prevent the switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSwitchTest,
    testing::Values(
        SwitchCase{"https://b-1.cos.ap-x.myqcloud.com/?q", "https://b-1.cos.ap-x.tencentcos.cn/?q"},
        SwitchCase{"https://b-1.cos.ap-x.myqcloud.com:8443",
                   "https://b-1.cos.ap-x.tencentcos.cn:8443"},
        SwitchCase{"https://b-1.cos.accelerate.myqcloud.com",
                   "https://b-1.cos.accelerate.myqcloud.com"},
        SwitchCase{"https://b.cos.ap-x.myqcloud.com", "https://b.cos.ap-x.myqcloud.com"},
        SwitchCase{"https://b-1.ci.ap-x.myqcloud.com", "https://b-1.ci.ap-x.myqcloud.com"},
        SwitchCase{"https://b-1.cos.ap-x.tencentcos.cn", "https://b-1.cos.ap-x.tencentcos.cn"},
        SwitchCase{"https://x.b-1.cos.ap-x.myqcloud.com", "https://x.b-1.cos.ap-x.tencentcos.cn"},
        SwitchCase{"https://-1.cos.ap-x.myqcloud.com", "https://-1.cos.ap-x.myqcloud.com"},
        SwitchCase{"https://b-1.cos.ap-2.myqcloud.com", "https://b-1.cos.ap-2.myqcloud.com"}));

TEST(BucketUrlTest, FormsTheAddressOnlyFromAHostLabelAndADottedHostName) {
  constexpr char kEndpoint[] = "cos.ap-guangzhou.myqcloud.com";
  struct Case {
    std::string bucket;
    std::string endpoint;
    std::string failure;  // empty: the address is formed
  };
  const Case cases[] = {
      {"examplebucket-1250000000", kEndpoint, ""},
      // Capitals and names without an app id form an address; the address
      // patterns (IsAcceptedBaseAddress) are what refuse them.
      {"ExampleBucket-1250000000", kEndpoint, ""},
      {"", kEndpoint, "the bucket name is not a host label"},
      {"bucket_1", kEndpoint, "the bucket name is not a host label"},
      {"bucket.x", kEndpoint, "the bucket name is not a host label"},
      {"user@bucket", kEndpoint, "the bucket name is not a host label"},
      {"bucket-1", "cos.ap-gz.myqcloud.com:80", "the storage endpoint is not a host name"},
      {"bucket-1", "cos..myqcloud.com", "the storage endpoint is not a host name"},
      {"bucket-1", "cos.ap-gz.myqcloud.com/", "the storage endpoint is not a host name"},
      {"bucket-1", "", "the storage endpoint is not a host name"},
  };
  for (const Case& c : cases) {
    common::Result<common::http::Url> url = BucketUrl(c.bucket, c.endpoint);
    if (c.failure.empty()) {
      ASSERT_TRUE(url.ok()) << c.bucket << " " << c.endpoint;
      EXPECT_EQ(url->String(), "https://" + c.bucket + "." + c.endpoint);
      // ExampleBucket-1250000000 yields a Url but must not be accepted. The expectation is tied to
      // one bucket name, so a new row that should be accepted needs this condition widened.
      EXPECT_EQ(IsAcceptedBaseAddress(*url), c.bucket == "examplebucket-1250000000") << c.bucket;
    } else {
      ASSERT_FALSE(url.ok()) << c.bucket << " " << c.endpoint;
      // Both failures share one kind, and the message alone tells which argument was bad. No row
      // spoils both arguments, so the order of the two checks is left open.
      EXPECT_EQ(url.status().kind(), kBucketAddressError);
      EXPECT_EQ(url.status().message(), c.failure) << c.bucket << " " << c.endpoint;
    }
  }
}

TEST(StorageRedirectTest, FollowsOnlyToHttpsBucketAddressesOfTheSameDomain) {
  struct Case {
    const char* origin;
    const char* target;
    const char* refusal;  // "" when followed
  };
  // Bucket, region and port may change on the way. The http row keeps the original host, so its
  // scheme alone causes the refusal. console.myqcloud.com ends in the right domain but is no
  // bucket address, and gets the same message as a foreign host. The tencentcos.cn address is
  // refused too, although SwitchToAlternateDomain produces such hosts.
  const Case cases[] = {
      {"https://b-1.cos.ap-x.myqcloud.com", "https://b-1.cos.ap-y.myqcloud.com/?encryption", ""},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://c-2.cos.ap-x.myqcloud.com:8443/", ""},
      {"https://b-1.cos.ap-x.myqcloud.com", "http://b-1.cos.ap-x.myqcloud.com/",
       "it does not lead to https"},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://evil.example/",
       "it leaves the storage domain myqcloud.com"},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://b-1.cos.ap-x.myqcloud.com.evil.example/",
       "it leaves the storage domain myqcloud.com"},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://console.myqcloud.com/",
       "it leaves the storage domain myqcloud.com"},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://b-1.cos.ap-x.tencentcos.cn/",
       "it leaves the storage domain myqcloud.com"},
      {"https://b-1.cos.ap-x.myqcloud.com", "https://user@b-1.cos.ap-x.myqcloud.com/",
       "it leaves the storage domain myqcloud.com"},
      // An address outside the storage domains keeps to its own server.
      {"https://storage.example", "https://storage.example/other", ""},
      {"https://storage.example", "https://b-1.cos.ap-x.myqcloud.com/",
       "it leads to another server"},
  };
  for (const Case& c : cases) {
    common::http::Url origin = common::http::ParseUrl(c.origin).value();
    common::http::Url target = common::http::ParseUrl(c.target).value();
    EXPECT_EQ(StorageRedirectRefusal(origin, target), c.refusal) << c.origin << " -> " << c.target;
  }
}

}  // namespace
}  // namespace objectstorage
