// ApiClientSettings: how a ConfigClient builds, sends and retries requests.
//
// A setting that this client cannot honour (a proxy of its own, the older
// HmacSHA1/HmacSHA256 signatures, the region breaker) is refused when the
// client is created rather than silently ignored; see ConfigClient::Create.
#ifndef CLOUDAPI_SETTINGS_H_
#define CLOUDAPI_SETTINGS_H_

#include <functional>
#include <string>
#include <string_view>

namespace cloudapi {

// The wait, in seconds, before retry `n` (counted from 0).
using RetryWait = std::function<double(int n)>;

struct ApiClientSettings {
  // Method of requests that name none: upper-cased, "POST" gives POST and
  // anything else GET (see ResolveMethod).
  std::string request_method = "POST";
  // Whole seconds; the limit of each attempt, connect to last body byte.
  // Zero or less means no limit.
  int request_timeout_seconds = 60;
  // Scheme of requests that name none: lower-cased, "http" gives http and
  // anything else https (see ResolveScheme).
  std::string scheme = "HTTPS";
  // Root domain for "<service>.<root>" hosts; empty means kDefaultRootDomain.
  std::string root_domain;
  // Host of every request that names none; empty means "<service>.<root>".
  std::string endpoint;
  // When non-empty, replaces the URL's host and the Host line at each send,
  // after signing (the signature still covers the endpoint).
  std::string gateway_endpoint;
  // A proxy for this client alone. Not supported: Create refuses a non-empty
  // value. The default transport takes its proxy from the environment.
  std::string proxy;
  // "TC3-HMAC-SHA256" (or any other text) signs with TC3-HMAC-SHA256;
  // "HmacSHA1" and "HmacSHA256" name the older signature, which Create refuses.
  std::string signature_method = "TC3-HMAC-SHA256";
  // When set, the body is left out of the signature (X-TC-Content-SHA256:
  // UNSIGNED-PAYLOAD).
  bool unsigned_payload = false;
  // Value of X-TC-Language, sent also when empty.
  std::string language = "zh-CN";
  // When set, requests, replies and retries are written to the diagnostic
  // log (standard error), with secrets masked.
  bool debug = false;
  // Must stay set: this client has no region breaker, so Create refuses a
  // cleared flag.
  bool disable_region_breaker = true;
  // Retries after a time-out of the transport; only for requests that carry
  // a client token. Null wait means 2^n seconds.
  int network_failure_max_retries = 0;
  RetryWait network_failure_retry_wait;
  // Retries after a "RequestLimitExceeded" error. Null wait means 2^n seconds.
  int rate_limit_max_retries = 0;
  RetryWait rate_limit_retry_wait;
  // When set, every request carries X-Idempotency-Key: x.
  bool retry_on_connection_failure = false;
};

// "POST" (any letter case) gives "POST"; anything else "GET".
std::string ResolveMethod(std::string_view setting);
// "http" (any letter case) gives "http"; anything else "https".
std::string ResolveScheme(std::string_view setting);

}  // namespace cloudapi

#endif  // CLOUDAPI_SETTINGS_H_
