// ApiClientSettings: what a caller may choose about a ConfigClient's
// retries and debug output. The rest of a request is fixed (constants.h): a
// JSON POST over https to the request's domain (kConfigEndpoint unless the
// request names another), language kLanguage, a kRequestTimeout limit per
// attempt, signed with TC3-HMAC-SHA256.
#ifndef CLOUDAPI_SETTINGS_H_
#define CLOUDAPI_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>

namespace cloudapi {

// The wait, in seconds, before retry `n` (counted from 0).
using RetryWait = std::function<double(int n)>;

struct ApiClientSettings {
  // When set, requests, replies and retries are written to the debug log
  // (debug_log.h, standard error), with secrets masked. The rule sets it
  // from RULE_DEBUG.
  bool debug = false;
  // Retries of a call whose attempt the API did not process: one answered
  // "RequestLimitExceeded" (or a code beginning "RequestLimitExceeded."),
  // and one that failed before its request was written
  // (common::http::NothingSent). Sending such a call again cannot record
  // anything twice. Any other failure, a transport failure after the
  // request may have left among them, ends the call. Null wait means 2^n
  // seconds. A retry is made only when its wait leaves the attempt at least
  // kMinimumRetryTime before the call's deadline.
  int max_retries = 0;
  RetryWait retry_wait;
};

// Exponential backoff with full jitter: the wait before retry n is drawn
// evenly from [0, min(cap, base * 2^n)] seconds, by `random` (a
// non-negative 63-bit random integer; when it fails, the whole span).
RetryWait FullJitterBackoff(double base_seconds, double cap_seconds,
                            std::function<std::optional<uint64_t>()> random);

}  // namespace cloudapi

#endif  // CLOUDAPI_SETTINGS_H_
