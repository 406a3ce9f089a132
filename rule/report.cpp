/*
 * Sends one verdict to the Config service as a single evaluation and writes the service's answer
 * to the function's output. ReportClient builds the client from the invocation's credentials, and
 * putRuleResule builds the request, sends it and sorts the result. An accepted report and an API
 * error both come back as a ReportOutcome; any other failure comes back as an error status.
 */
#include "rule/report.h"

#include <optional>
#include <utility>
#include <vector>

#include "cloudapi/config_client.h"
#include "cloudapi/constants.h"
#include "common/json/json.h"
#include "common/one_line.h"
#include "common/status.h"
#include "rule/annotation.h"
#include "rule/api_settings.h"

namespace rule {
namespace {

// Config is always called in this region; the resource's own region is
// reported only as ComplianceRegion.
constexpr char kConfigRegion[] = "ap-guangzhou";

// Gives such failures the one kind kApiCallError; the caller passes only the message, so the
// original kind is not kept.
common::Status CallFailure(std::string message) {
  return common::Status::Error(kApiCallError, std::move(message));
}

cloudapi::PutEvaluationsInput ReportRequest(const ConfigurationItem& item,
                                            const std::string& result_token,
                                            std::string compliance_type,
                                            cloudapi::Annotation annotation) {
  cloudapi::Evaluation evaluation;
  evaluation.ComplianceResourceId = item.ResourceId;
  evaluation.ComplianceResourceType = item.ResourceType;
  evaluation.ComplianceRegion = item.Region;
  evaluation.ComplianceType = std::move(compliance_type);
  evaluation.Annotation = std::move(annotation);
  cloudapi::PutEvaluationsInput input;
  input.ResultToken = result_token;
  input.Evaluations = std::vector{std::move(evaluation)};
  return input;
}

}  // namespace

cloudapi::ConfigClient ReportClient(const Invocation& invocation,
                                    common::http::Transport& transport, const common::Env& env) {
  return cloudapi::ConfigClient(cloudapi::ApiCredentialOf(invocation.credentials), kConfigRegion,
                                ApiSettings(invocation.diagnostics, env), transport, env);
}

common::Result<ReportOutcome> putRuleResule(const ConfigurationItem& item,
                                            const std::string& result_token, const Verdict& verdict,
                                            bool annotate, common::Deadline deadline,
                                            cloudapi::ConfigClient& client,
                                            common::OutputSink& output) {
  // Not const, because PutEvaluations takes the request by pointer.
  cloudapi::PutEvaluationsInput request = ReportRequest(
      item, result_token, verdict.compliance_type(), AnnotationFor(verdict, annotate));

  common::Result<cloudapi::PutEvaluationsOutput> result = client.PutEvaluations(deadline, &request);
  ReportOutcome outcome;
  if (result.ok()) {
    output.Write(common::json::Encode(result.value()));
    outcome.recorded = true;
    // Both levels are optional in the answer; without them the report still counts as recorded,
    // just without a request id.
    if (result->Response && result->Response->RequestId) {
      outcome.request_id = *result->Response->RequestId;
    }
    return outcome;
  }
  // An answer from the API, even a refusal, is returned as a value and not as a failure. Callers
  // must therefore look at the outcome itself: an ok Result does not mean the evaluation was
  // recorded.
  if (const cloudapi::CloudApiError* api_error = cloudapi::AsApiError(result.status())) {
    // The error's text carries what the peer sent (its message, an HTML
    // page): it must not open a line of its own in the function's log.
    outcome.error = common::OneLine(api_error->ToString());
    outcome.request_id = api_error->RequestId;
    output.Write("An API error has returned: " + outcome.error);
    return outcome;
  }
  // Nothing is written to the output on this path; the message reaches the caller only through the
  // status.
  return CallFailure(result.status().message());
}

}  // namespace rule
