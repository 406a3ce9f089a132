// putRuleResule: the rule's one result per invocation. Runs the encryption
// check, reports one evaluation of the event's resource to Config
// ("PutEvaluations") and prints the outcome on standard output.
#ifndef RULE_REPORT_H_
#define RULE_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/http/message.h"
#include "common/http/transport.h"
#include "rule/event.h"

namespace rule {

// Kind of the failure thrown when the report cannot be made for another
// reason than an API error (for example an unsupported reply encoding).
inline constexpr char kApiCallError[] = "ApiCallError";

// Reports the compliance of the event's resource, read with the run-wide
// credential (secretId, secretKey, token), through a Config client bound to
// "ap-guangzhou" whatever the resource's region. Prints, with no line end,
// either the response's JSON or "An API error has returned: " and the API
// error's text, and returns. Any other failure is thrown as common::Failure
// of kind kApiCallError; an event without InvokingEvent or ConfigurationItem
// (which the handler rules out) is thrown as a failure too. Setting the
// environment variable RULE_DEBUG to "1" writes the client's diagnostics,
// secrets masked, to standard error.
//
// `deadline` is the invocation's (none: the host gave none): the storage
// query and the Config call each end at the earlier of it and their own
// 60-second limit.
void putRuleResule(const ClientContext& event,
                   std::optional<common::http::Clock::time_point> deadline = std::nullopt);

// Replaceable surroundings of the report, for tests; null means the real one.
struct ReportSeams {
  common::http::Transport* transport = nullptr;  // the default HTTPS transport
  std::function<std::string()> compliance;       // getComplianceType()
  std::function<int64_t()> now;                  // wall clock, seconds
  std::function<uint64_t()> nonce;               // random source
};

// putRuleResule with the given surroundings.
void putRuleResule(const ClientContext& event, const ReportSeams& seams,
                   std::optional<common::http::Clock::time_point> deadline = std::nullopt);

}  // namespace rule

#endif  // RULE_REPORT_H_
