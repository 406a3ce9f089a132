/*
 * Fills a NetworkSettings by asking the caller's function for each variable by name, with no
 * checks here: no_proxy and the folder list are stored as raw text for their users to parse.
 */
#include "common/http/curl/network_settings.h"

namespace common::http {

NetworkSettings NetworkSettings::FromVariables(
    const std::function<std::string(const std::string&)>& variable) {
  // The first non-empty of the upper- and the lower-case spelling.
  auto first_set = [&variable](const std::string& upper, const std::string& lower) {
    std::string value = variable(upper);
    // A variable set to empty text counts as unset, so the lower-case one still applies.
    return value.empty() ? variable(lower) : value;
  };
  NetworkSettings settings;
  settings.proxy.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
  settings.proxy.http_proxy = first_set("HTTP_PROXY", "http_proxy");
  settings.proxy.no_proxy = first_set("NO_PROXY", "no_proxy");
  settings.proxy.cgi = !variable("REQUEST_METHOD").empty();
  settings.roots.file = variable("SSL_CERT_FILE");
  settings.roots.folders = variable("SSL_CERT_DIR");
  return settings;
}

}  // namespace common::http
