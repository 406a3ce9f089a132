// Invocation: what one invocation takes from the function's variables, read
// once, right after the runtime has applied the invocation's own, and passed
// down as one value: nothing later reads a variable.
#ifndef RULE_INVOCATION_H_
#define RULE_INVOCATION_H_

#include "common/credentials.h"
#include "common/deadline.h"
#include "common/diagnostics.h"
#include "common/http/curl/network_settings.h"
#include "common/variables.h"

namespace rule {

struct Invocation {
  // When the invocation must have ended, on the HTTPS layer's clock; none
  // when the host gave no deadline.
  common::Deadline deadline;
  // The function role's credentials.
  common::Credentials credentials;
  // RULE_DEBUG as the invocation sets it; where its lines go is the
  // handler's to say (no sink).
  common::Diagnostics diagnostics;
  // Proxies and trusted roots of the invocation's HTTPS requests.
  common::http::NetworkSettings network;
  // RULE_EVIDENCE is "1": one JSON record of the evaluation goes to
  // standard output after the report's outcome (rule/evidence.h).
  bool evidence = false;
};

// Reads the function's `variables` as the invocation sees them
// (runtime::InvocationContext::variables): the credentials from
// TENCENTCLOUD_SECRETID, TENCENTCLOUD_SECRETKEY and TENCENTCLOUD_SESSIONTOKEN
// (unset: empty text; nothing checks the values), RULE_DEBUG, RULE_EVIDENCE,
// and the network settings (common/http/curl/network_settings.h). Call it
// once per invocation, after the host's environment has been applied, so
// that values handed over with an invocation are the ones it uses.
Invocation ReadInvocation(const common::Variables& variables, common::Deadline deadline);

}  // namespace rule

#endif  // RULE_INVOCATION_H_
