// Where an invocation's requests go through (proxies) and what they trust:
// the settings that the libcurl transport takes with each call, read from
// variables once by whoever owns them, so that the HTTP layer itself reads
// no environment variable.
#ifndef COMMON_HTTP_CURL_NETWORK_SETTINGS_H_
#define COMMON_HTTP_CURL_NETWORK_SETTINGS_H_

#include <functional>
#include <string>

#include "common/http/curl/proxy.h"
#include "common/http/curl/root_paths.h"

namespace common::http {

struct NetworkSettings {
  // HTTPS_PROXY, HTTP_PROXY, NO_PROXY (upper case first), REQUEST_METHOD.
  ProxySettings proxy;
  // SSL_CERT_FILE, SSL_CERT_DIR.
  TrustedRootLocations roots;

  // Reads those variables through `variable`, which gives a variable's value
  // (empty text when it is unset). Of each proxy variable the upper-case name
  // is read first, the lower-case one when that is empty; REQUEST_METHOD
  // counts as set when it is not empty (cgi); SSL_CERT_FILE and SSL_CERT_DIR
  // are taken as given.
  static NetworkSettings FromVariables(
      const std::function<std::string(const std::string&)>& variable);

  bool operator==(const NetworkSettings&) const = default;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_NETWORK_SETTINGS_H_
