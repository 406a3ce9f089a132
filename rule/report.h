// putRuleResule: the rule's one result per invocation. Reports the check's
// verdict on the event's resource to Config ("PutEvaluations") as one
// evaluation and prints the outcome on standard output.
#ifndef RULE_REPORT_H_
#define RULE_REPORT_H_

#include "cloudapi/config_client.h"
#include "common/deadline.h"
#include "common/env.h"
#include "common/http/transport.h"
#include "common/output.h"
#include "common/status.h"
#include "rule/event.h"
#include "rule/invocation.h"
#include "rule/verdict.h"

namespace rule {

// Kind of the failure returned when the report cannot be made for another
// reason than an API error (for example an unsupported reply encoding).
inline constexpr char kApiCallError[] = "ApiCallError";

// The Config client of the report: bound to "ap-guangzhou" whatever the
// resource's region, signing with the invocation's credentials, sending a
// report that Config answered "RequestLimitExceeded" (or a code beginning
// "RequestLimitExceeded.") or that never left again, with backoff, within
// the call's deadline (rule/api_settings.h);
// writing its debug log (every attempt), secrets masked, to the
// invocation's diagnostics sink when RULE_DEBUG is on; it sends through
// `transport` and takes its clock, nonces, random waits and sleep from
// `env`, which must outlive it.
cloudapi::ConfigClient ReportClient(const Invocation& invocation,
                                    common::http::Transport& transport, const common::Env& env);

// How a report ended that did not fail otherwise than with an API error.
struct ReportOutcome {
  // Config accepted the evaluation.
  bool recorded = false;
  // Config's id of the call, when its answer named one.
  std::string request_id;
  // The API error's text, when Config did not accept it.
  std::string error;
};

// Reports `verdict` on the resource `item` through `client` (ReportClient),
// in the evaluation run `result_token` (sent back unchanged, also when
// empty). The evaluation's Annotation is AnnotationFor(verdict, annotate).
// Prints on `output`, with no line end, either the response's JSON or "An
// API error has returned: " and the API error's text, and returns which.
// Any other failure is returned, of kind kApiCallError, with nothing
// printed.
//
// `deadline` is the invocation's (none: the host gave none): the Config
// call ends at the earlier of it and its own 60-second limit.
// "putRuleResule" (sic) is the name crash-record frames carry: keep the spelling.
[[nodiscard]] common::Result<ReportOutcome> putRuleResule(const ConfigurationItem& item,
                                                          const std::string& result_token,
                                                          const Verdict& verdict, bool annotate,
                                                          common::Deadline deadline,
                                                          cloudapi::ConfigClient& client,
                                                          common::OutputSink& output);

}  // namespace rule

#endif  // RULE_REPORT_H_
