// ConfigClient: the client of Config's API 3.0 (service "config", version
// "2022-08-02") bound to one region: its records on an ApiClient
// (api_client.h) whose endpoint is kConfigEndpoint.
#ifndef CLOUDAPI_CONFIG_CLIENT_H_
#define CLOUDAPI_CONFIG_CLIENT_H_

#include <optional>
#include <string>

#include "cloudapi/api_client.h"
#include "cloudapi/api_error.h"
#include "cloudapi/config_records.h"
#include "cloudapi/credential.h"
#include "cloudapi/settings.h"
#include "common/deadline.h"
#include "common/env.h"
#include "common/http/transport.h"

namespace cloudapi {

class ConfigClient {
 public:
  // A client for `region` that signs with `credential` (none: every call
  // fails with "PutEvaluations require credential"), sends through
  // `transport` and takes its clock, nonces, sleep and debug sink (standard
  // error) from `env`; both must outlive the client (ApiClient). The failure
  // text is fixed as callers match it, grammar and all.
  ConfigClient(std::optional<ApiCredential> credential, std::string region,
               ApiClientSettings settings, common::http::Transport& transport,
               const common::Env& env);

  // Starts preparing the connection that the next call will use, so that
  // its set-up overlaps whatever the caller does meanwhile. Sends nothing to
  // Config.
  void Prepare() { api_.Prepare(); }

  // Reports evaluations. `deadline` ends the call early (none: never).
  // `request` may be null for an empty request; its `base` is completed
  // during the call, its fields are left unchanged. Each call makes a fresh
  // response.
  common::Result<PutEvaluationsOutput> PutEvaluations(common::Deadline deadline,
                                                      PutEvaluationsInput* request);

  const std::string& region() const { return api_.region(); }

 private:
  ApiClient api_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_CONFIG_CLIENT_H_
