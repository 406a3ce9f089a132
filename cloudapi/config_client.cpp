/*
 * Puts Config's typed records on top of ApiClient: PutEvaluations encodes the request, lets
 * ApiClient::Call run it, and decodes the reply body into a fresh output.
 */
#include "cloudapi/config_client.h"

#include <utility>

#include "cloudapi/constants.h"
#include "common/json/json.h"

namespace cloudapi {

ConfigClient::ConfigClient(std::optional<ApiCredential> credential, std::string region,
                           ApiClientSettings settings, common::http::Transport& transport,
                           const common::Env& env)
    : api_(std::move(credential), kConfigEndpoint, std::move(region), std::move(settings),
           transport, env) {}

common::Result<PutEvaluationsOutput> ConfigClient::PutEvaluations(common::Deadline deadline,
                                                                  PutEvaluationsInput* request) {
  // Stands in for a null request and lives until the call has returned.
  PutEvaluationsInput empty_request;
  if (request == nullptr) request = &empty_request;
  // Replaces any deadline the caller had put in `base`.
  request->base.deadline = deadline;

  // The decoder lambda fills this by reference; when the call fails, whatever was decoded is
  // dropped.
  PutEvaluationsOutput output;
  common::Status sent =
      api_.Call(&request->base, common::json::Encode(*request),
                [&output](std::string_view body) { return common::json::Decode(body, &output); });
  if (!sent.ok()) return sent;
  return output;
}

}  // namespace cloudapi
