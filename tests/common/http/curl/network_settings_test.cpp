/*
 * Checks how proxy and certificate-root settings are derived from named variables. Each case hands
 * its own map to the reader through a lookup function, so the process environment plays no part
 * and the cases can't disturb one another. The resulting settings are then compared with the
 * expected ones field by field and as a whole.
 */
#include "common/http/curl/network_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace common::http {
namespace {

using Variables = std::map<std::string, std::string>;

NetworkSettings Read(const Variables& variables) {
  return NetworkSettings::FromVariables([&variables](const std::string& name) {
    auto it = variables.find(name);
    // An absent name and a name set to "" both come back as an empty string, so the settings code
    // behind this lookup can't tell them apart.
    return it == variables.end() ? std::string() : it->second;
  });
}

TEST(NetworkSettingsTest, ReadsEachSettingByItsRules) {
  struct Case {
    const char* name;
    Variables variables;
    NetworkSettings expected;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"upper case before lower case",
       {{"HTTPS_PROXY", "http://upper:1"},
        {"https_proxy", "http://lower:1"},
        {"http_proxy", "http://lower:2"},
        {"NO_PROXY", "upper.example"},
        {"no_proxy", "lower.example"}},
       {{"http://upper:1", "http://lower:2", "upper.example", false}, {}}},
      {"empty counts as unset",
       {{"HTTPS_PROXY", ""},
        {"https_proxy", "http://lower:1"},
        {"NO_PROXY", ""},
        {"no_proxy", "skip.example"},
        {"REQUEST_METHOD", ""}},
       {{"http://lower:1", "", "skip.example", false}, {}}},
      {"REQUEST_METHOD marks a CGI request",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://plain:8080"}},
       {{"", "http://plain:8080", "", true}, {}}},
      {"roots copied as given",
       {{"SSL_CERT_FILE", "/tmp/root.pem"},
        {"SSL_CERT_DIR", "/a:/b"},
        {"ssl_cert_file", "/ignored.pem"}},
       {{}, {"/tmp/root.pem", "/a:/b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkSettings settings = Read(c.variables);
    EXPECT_EQ(settings.proxy.https_proxy, c.expected.proxy.https_proxy);
    EXPECT_EQ(settings.proxy.http_proxy, c.expected.proxy.http_proxy);
    EXPECT_EQ(settings.proxy.no_proxy, c.expected.proxy.no_proxy);
    EXPECT_EQ(settings.proxy.cgi, c.expected.proxy.cgi);
    EXPECT_EQ(settings.roots, c.expected.roots);
    // The whole is compared last: the field checks above show which setting differs, and this one
    // also holds operator== to the same answer.
    EXPECT_EQ(settings, c.expected);
  }
}

}  // namespace
}  // namespace common::http
