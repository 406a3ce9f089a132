// The JSON lines rule-host prints for the replies it receives.
#ifndef TOOLS_RULE_HOST_REPLY_JSON_H_
#define TOOLS_RULE_HOST_REPLY_JSON_H_

#include <string>

#include "runtime/codec/messages.h"

namespace rule_host {

// {"Payload":"null"}, or {"Error":{"Message":...,"Type":...,
// "StackTrace":[{"Path":...,"Line":...,"Label":...}],"ShouldExit":...}}
// (StackTrace only when it has frames, Payload only when not empty).
std::string InvokeReplyJson(const runtime::InvokeResponse& reply);

}  // namespace rule_host

#endif  // TOOLS_RULE_HOST_REPLY_JSON_H_
