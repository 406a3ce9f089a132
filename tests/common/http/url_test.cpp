#include <gtest/gtest.h>

#include "common/http/url.h"

namespace common::http {
namespace {

TEST(UrlTest, ParsesTheParts) {
  Result<Url> url = ParseUrl(
      "HTTPS://user:secret@Bucket-1.cos.ap-guangzhou.myqcloud.com:8443/a%2Fb/c?encryption#frag");
  ASSERT_TRUE(url.ok()) << url.status().message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->userinfo, "user:secret");
  EXPECT_EQ(url->host, "Bucket-1.cos.ap-guangzhou.myqcloud.com:8443");
  EXPECT_EQ(url->Hostname(), "bucket-1.cos.ap-guangzhou.myqcloud.com");
  EXPECT_EQ(url->Port(), "8443");
  EXPECT_EQ(url->path, "/a%2Fb/c");
  EXPECT_EQ(url->query, "encryption");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->Redacted(),
            "https://user:***@Bucket-1.cos.ap-guangzhou.myqcloud.com:8443/a%2Fb/c?encryption#frag");

  Result<Url> v6 = ParseUrl("http://[::1]:80/");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Port(), "80");
}

TEST(UrlTest, TextFormRoundTrips) {
  for (const char* text : {"https://host/?encryption", "https://host", "http://h:1/a/b?",
                           "/rel?x#y", "../up", "//other/path", "?only"}) {
    Result<Url> url = ParseUrl(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(url->String(), text);
  }
}

TEST(UrlTest, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"https://host/a\nb", "parse \"https://host/a\nb\": invalid control character in URL"},
      {":nothing", "parse \":nothing\": missing protocol scheme"},
      {"https://host:8x/", "parse \"https://host:8x/\": invalid port \":8x\" after host"},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
  };
  for (const Case& c : cases) {
    Result<Url> url = ParseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.status().kind(), kUrlError);
    EXPECT_EQ(url.status().message(), c.message);
  }
}

TEST(UrlTest, ResolvesReferences) {
  // Base and examples from RFC 3986 section 5.4, and redirect shapes.
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"https://host/?encryption", "https://other.example/x/./y", "https://other.example/x/y"},
      {"https://host", "next?a=1", "https://host/next?a=1"},
  };
  for (const Case& c : cases) {
    Result<Url> base = ParseUrl(c.base);
    Result<Url> reference = ParseUrl(c.reference);
    ASSERT_TRUE(base.ok() && reference.ok()) << c.reference;
    EXPECT_EQ(ResolveReference(*base, *reference).String(), c.expected) << c.reference;
  }
}

TEST(UrlTest, RedactUrlHidesOnlyPasswords) {
  EXPECT_EQ(RedactUrl("http://u:p@proxy:3128/"), "http://u:***@proxy:3128/");
  EXPECT_EQ(RedactUrl("http://u@proxy/"), "http://u@proxy/");
  EXPECT_EQ(RedactUrl("\x01 not a url"), "\x01 not a url");
}

}  // namespace
}  // namespace common::http
