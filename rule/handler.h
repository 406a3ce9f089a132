// ReceiveMessage: the rule's handler, run once per invocation by the
// dispatcher. It reads the invocation's inputs once (rule/invocation.h) and
// passes them, as arguments, to the encryption check and then to the report.
#ifndef RULE_HANDLER_H_
#define RULE_HANDLER_H_

#include <chrono>
#include <string>

#include "common/deadline.h"
#include "common/env.h"
#include "common/status.h"
#include "rule/event.h"

namespace runtime {
class InvocationContext;
}  // namespace runtime

namespace rule {

// The kind name of the failure thrown for an event that names no resource.
inline constexpr char kMissingResourceError[] = "MissingResourceError";

// Handles one rule-evaluation event with what the process has of the
// machine (`env`): reads the function's variables that come with the
// invocation (`context`) once (ReadInvocation: credentials, debug and
// evidence switches, network settings) and passes them on,
// prints the event log line on standard output, reads the policy from the
// event's RuleParameters (ReadPolicy; with RULE_DEBUG=1 the keys it does not
// read are named in one line on standard error), builds the BucketCheck of
// the event's item, starts preparing the report's connection to Config
// (ConfigClient::Prepare), runs the encryption check (getComplianceType)
// through the invocation's transport and reports its verdict
// (putRuleResule), annotated when the parameters ask for it.
// Returns ok on every path that completes. Throws
// common::Failure when the event has no InvokingEvent or no ConfigurationItem
// (after printing the log line) and when the report fails otherwise than with
// an API error; the dispatcher turns both into crash records. This is the one
// place where failures are thrown. The context's deadline bounds the report
// and, less the report's share, the storage query (QueryDeadline).
// The name is pinned by the event log line ("SCF:ReceiveMessage:Event:") and crash frames.
common::Status ReceiveMessage(const common::Env& env, const runtime::InvocationContext& context,
                              ClientContext event);

// The event log line: "SCF:ReceiveMessage:Event: " + JSON + "\n".
std::string EventLogLine(const ClientContext& event);

}  // namespace rule

#endif  // RULE_HANDLER_H_
