// The proxy choice of the libcurl transport, from the settings that the
// variables HTTPS_PROXY, HTTP_PROXY and NO_PROXY give (network_settings.h
// reads them).
//
// Rules: https URLs use the HTTPS proxy, http URLs the HTTP proxy (ignored
// when REQUEST_METHOD is set, as under CGI, where HTTP_PROXY could come from a
// request header). "localhost" and loopback addresses never go through a
// proxy. NO_PROXY is a comma-separated list: "*" matches every host; an IP
// address or a CIDR block matches addresses; a domain name "example.com"
// matches that name and its subdomains, ".example.com" (or "*.example.com")
// only the subdomains; an entry may carry ":port" to match that port only.
#ifndef COMMON_HTTP_CURL_PROXY_H_
#define COMMON_HTTP_CURL_PROXY_H_

#include <string>

#include "common/http/url.h"

namespace common::http {

struct ProxySettings {
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
  bool cgi = false;  // REQUEST_METHOD is set

  // The proxy URL for a request to `url` (given a scheme when the setting
  // names only "host:port"), or empty text to connect directly.
  std::string ProxyFor(const Url& url) const;

  // Whether a request to `url` goes through a proxy at all (false for
  // loopback hosts and NO_PROXY matches).
  bool UsesProxy(const Url& url) const;

  bool operator==(const ProxySettings&) const = default;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_PROXY_H_
