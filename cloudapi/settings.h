// ApiClientSettings: what a caller may choose about a ConfigClient's
// retries and debug output. The rest of a request is fixed (constants.h): a
// JSON POST over https to the request's domain (kConfigEndpoint unless the
// request names another), language kLanguage, a kRequestTimeout limit per
// attempt, signed with TC3-HMAC-SHA256.
#ifndef CLOUDAPI_SETTINGS_H_
#define CLOUDAPI_SETTINGS_H_

#include <functional>

namespace cloudapi {

// The wait, in seconds, before retry `n` (counted from 0).
using RetryWait = std::function<double(int n)>;

struct ApiClientSettings {
  // When set, requests, replies and retries are written to the debug log
  // (debug_log.h, standard error), with secrets masked. The rule sets it
  // from RULE_DEBUG.
  bool debug = false;
  // Retries after a "RequestLimitExceeded" error. Null wait means 2^n seconds.
  // A transport failure is never retried: only a request that carries a
  // client token may be sent again after one, and PutEvaluations carries
  // none.
  int rate_limit_max_retries = 0;
  RetryWait rate_limit_retry_wait;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_SETTINGS_H_
