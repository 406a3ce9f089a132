// putRuleResule: the rule's one result per invocation. Reports the check's
// verdict on the event's resource to Config ("PutEvaluations") as one
// evaluation and prints the outcome on standard output.
#ifndef RULE_REPORT_H_
#define RULE_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/credentials.h"
#include "common/deadline.h"
#include "common/diagnostics.h"
#include "common/http/transport.h"
#include "common/status.h"
#include "rule/bucket_check.h"
#include "rule/compliance.h"
#include "rule/event.h"

namespace rule {

// Kind of the failure returned when the report cannot be made for another
// reason than an API error (for example an unsupported reply encoding).
inline constexpr char kApiCallError[] = "ApiCallError";

// Replaceable surroundings of the report, for tests; null means the real one.
struct ReportSeams {
  common::http::Transport* transport = nullptr;  // the default HTTPS transport
  std::function<int64_t()> now;                  // wall clock, seconds
  std::function<uint64_t()> nonce;               // random source
};

// Reports `verdict` on the event's resource with `credentials`, through a
// Config client bound to "ap-guangzhou" whatever the resource's region. The
// evaluation's Annotation is AnnotationFor(verdict, annotate).
// Prints, with no line end, either the response's JSON or "An API error has
// returned: " and the API error's text, and returns ok. Any other failure is
// returned, of kind kApiCallError, with nothing printed; so is an event
// without InvokingEvent or ConfigurationItem (which the handler rules out).
// With `diagnostics.debug` (RULE_DEBUG), the Config client writes its debug
// log, secrets masked, to standard error.
//
// `deadline` is the invocation's (none: the host gave none): the Config
// call ends at the earlier of it and its own 60-second limit.
// "putRuleResule" (sic) is the name crash-record frames carry: keep the spelling.
[[nodiscard]] common::Status putRuleResule(const ClientContext& event, const Verdict& verdict,
                                           bool annotate, const common::Credentials& credentials,
                                           common::Deadline deadline,
                                           const common::Diagnostics& diagnostics,
                                           const ReportSeams& seams = {});

}  // namespace rule

#endif  // RULE_REPORT_H_
