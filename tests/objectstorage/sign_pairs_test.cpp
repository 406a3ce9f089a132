#include "objectstorage/sign_pairs.h"

#include <gtest/gtest.h>

#include "objectstorage/request_signature.h"

namespace objectstorage {
namespace {

TEST(SignEncodeTest, KeepsUnreservedAndEscapesEveryOtherByteInUpperCase) {
  EXPECT_EQ(SignEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(SignEncode("a b/c*+=&:%"), "a%20b%2Fc%2A%2B%3D%26%3A%25");
  EXPECT_EQ(SignEncode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(SignEncode(std::string("\0\xff", 2)), "%00%FF");
}

struct QueryCase {
  const char* raw_query;
  const char* pairs;
  const char* list;
};

class QueryParametersTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryParametersTest, GivesSortedPairsAndList) {
  SignPairs params;
  AddQueryParameters(GetParam().raw_query, &params);
  EXPECT_EQ(params.PairsText(), GetParam().pairs);
  EXPECT_EQ(params.ListText(), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParametersTest,
    testing::Values(QueryCase{"encryption", "encryption=", "encryption"}, QueryCase{"", "", ""},
                    // Names are lower-cased after encoding; values sort under their key.
                    QueryCase{"a=1&a=0&B=x", "a=0&a=1&b=x", "a;a;b"},
                    // Escapes in a key turn lower case, in a value they stay upper case.
                    QueryCase{"x*=x*", "x%2a=x%2A", "x%2a"},
                    // Raw values sort before encoding: "~" (0x7E) before "é" (0xC3 0xA9),
                    // although "%C3%A9" would sort before "~".
                    QueryCase{"v=%C3%A9&v=~", "v=~&v=%C3%A9", "v;v"},
                    // Pieces with ";" and empty pieces are skipped.
                    QueryCase{"a;b=1&&c=2&", "c=2", "c"},
                    // A piece whose name or value does not decode is skipped.
                    QueryCase{"bad=%zz&%4=1&ok=1", "ok=1", "ok"},
                    // Form rules: "+" is a space; only the first "=" splits.
                    QueryCase{"q=a+b%2Bc&e=x=y", "e=x%3Dy&q=a%20b%2Bc", "e;q"}));

TEST(SignedHeaderNameTest, FixedNamesAndCosPrefixOnly) {
  for (const char* name : {"Host", "range", "Content-Type", "content-md5", "If-Match",
                           "Pic-Operations", "X-Cos-Sdk-Retry", "x-cos-meta-anything"}) {
    EXPECT_TRUE(IsSignedHeaderName(name)) << name;
  }
  for (const char* name :
       {"User-Agent", "Authorization", "Accept-Encoding", "Date", "x-cosmeta", "Connection"}) {
    EXPECT_FALSE(IsSignedHeaderName(name)) << name;
  }
}

TEST(SignedHeadersTest, MergesNamesThatDifferInCaseAndSkipsUnsignedOnes) {
  common::http::Headers headers;
  headers.Add("X-Cos-Meta-A", "2");
  headers.Add("x-cos-meta-a", "1");
  headers.Add("User-Agent", "ua");
  headers.Add("Content-Type", "text/plain");
  SignPairs signed_headers;
  AddSignedHeaders(headers, &signed_headers);
  EXPECT_EQ(signed_headers.PairsText(), "content-type=text%2Fplain&x-cos-meta-a=1&x-cos-meta-a=2");
  EXPECT_EQ(signed_headers.ListText(), "content-type;x-cos-meta-a;x-cos-meta-a");
}

TEST(HttpStringTest, FourLinesEachEndedByLineFeed) {
  SignPairs params;
  params.Add("encryption", "");
  SignPairs signed_headers;
  signed_headers.Add("host", "b-1.cos.ap-x.myqcloud.com:8080");
  EXPECT_EQ(BuildHttpString("GET", "/", params, signed_headers),
            "get\n/\nencryption=\nhost=b-1.cos.ap-x.myqcloud.com%3A8080\n");
}

TEST(SigningTimesTest, BothPairsStartAtTheReadingAndLastAnHour) {
  SigningTimes times = SigningTimes::StartingAt(1700000000);
  EXPECT_EQ(times.SignTimeText(), "1700000000;1700003600");
  EXPECT_EQ(times.KeyTimeText(), "1700000000;1700003600");
}

}  // namespace
}  // namespace objectstorage
