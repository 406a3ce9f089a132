/*
 * Checks which proxy, if any, is chosen for a URL. The scheme selects the setting, then loopback
 * hosts and the no_proxy list can turn the choice into a direct connection, shown as an empty
 * string.
 */
#include <gtest/gtest.h>

#include "common/http/curl/proxy.h"

namespace common::http {
namespace {

// An empty result also means "no proxy", so the expectation on parsing is what keeps a mistyped
// URL from passing as a direct connection.
std::string ProxyFor(const ProxySettings& settings, const std::string& url_text) {
  Result<Url> url = ParseUrl(url_text);
  EXPECT_TRUE(url.ok()) << url_text;
  return url.ok() ? settings.ProxyFor(*url) : "";
}

TEST(ProxySettingsTest, PicksTheProxyByScheme) {
  ProxySettings settings;
  settings.https_proxy = "secure.proxy:3128";
  settings.http_proxy = "http://plain.proxy:8080";
  EXPECT_EQ(ProxyFor(settings, "https://bucket.example.com/"), "http://secure.proxy:3128");
  EXPECT_EQ(ProxyFor(settings, "http://bucket.example.com/"), "http://plain.proxy:8080");
  settings.cgi = true;  // HTTP_PROXY could come from a request header there
  EXPECT_EQ(ProxyFor(settings, "http://bucket.example.com/"), "");
  EXPECT_EQ(ProxyFor(settings, "https://bucket.example.com/"), "http://secure.proxy:3128");
  EXPECT_EQ(ProxyFor(ProxySettings(), "https://bucket.example.com/"), "");
}

TEST(ProxySettingsTest, NoProxyAndLoopbackBypassTheProxy) {
  struct Case {
    const char* no_proxy;
    const char* url;
    bool proxied;
  };
  const Case cases[] = {
      {"", "https://localhost:8443/", false},
      {"", "https://127.0.0.5/", false},
      {"", "https://[::1]/", false},
      {"", "https://example.com/", true},
      {"*", "https://example.com/", false},
      {"other.org, *", "https://example.com/", false},
      {"example.com", "https://example.com/", false},
      {"example.com", "https://a.b.example.com/", false},
      {"example.com", "https://badexample.com/", true},
      {".example.com", "https://example.com/", true},
      {".example.com", "https://a.example.com/", false},
      {"*.example.com", "https://a.example.com/", false},
      {" EXAMPLE.com ", "https://Example.COM/", false},
      {"example.com:443", "https://example.com/", false},
      {"example.com:8443", "https://example.com/", true},
      {"10.0.0.0/8", "https://10.1.2.3/", false},
      {"10.0.0.0/8", "https://11.1.2.3/", true},
      {"192.168.1.7", "https://192.168.1.7:9000/", false},
      {"192.168.1.7:80", "https://192.168.1.7/", true},
      {"fd00::/8", "https://[fd12::1]/", false},
      {"garbage/99,,", "https://example.com/", true},
  };
  for (const Case& c : cases) {
    ProxySettings settings;
    settings.https_proxy = "http://proxy:3128";
    settings.no_proxy = c.no_proxy;
    EXPECT_EQ(ProxyFor(settings, c.url), c.proxied ? "http://proxy:3128" : "")
        << "NO_PROXY=" << c.no_proxy << " url=" << c.url;
  }
}

}  // namespace
}  // namespace common::http
