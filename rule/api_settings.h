// The settings of the rule's cloud API calls (the report to Config, and the
// key service's descriptions): debug output as the invocation asks, and a
// call the API did not process sent again with backoff.
#ifndef RULE_API_SETTINGS_H_
#define RULE_API_SETTINGS_H_

#include "cloudapi/settings.h"
#include "common/diagnostics.h"
#include "common/env.h"

namespace rule {

// Retries of a call that the API did not process, and their backoff (full
// jitter between 0 and min(cap, base * 2^n) seconds).
inline constexpr int kApiRetries = 3;
inline constexpr double kApiBackoffBase = 0.2;
inline constexpr double kApiBackoffCap = 2.0;

// A call answered "RequestLimitExceeded" (or a code beginning
// "RequestLimitExceeded.") or that never left is sent again, up to
// kApiRetries times with backoff drawn from `env`'s random source (`env`
// must outlive the settings), within
// the call's deadline: a periodic run over an account is throttled in part,
// and an evaluation lost there stays lost, since the host does not retry an
// invocation that succeeded; the services record the same call once however
// often they get it. Debug output (secrets masked) with RULE_DEBUG.
cloudapi::ApiClientSettings ApiSettings(const common::Diagnostics& diagnostics,
                                        const common::Env& env);

}  // namespace rule

#endif  // RULE_API_SETTINGS_H_
