// ConfigClient: the client of Config's API 3.0 (service "config", version
// "2022-08-02") bound to one region. It completes each request from its
// settings, signs it with TC3-HMAC-SHA256, sends it through common::http
// and turns the reply into a common::Result whose failures carry a
// CloudApiError (AsApiError) or are the client's own.
#ifndef CLOUDAPI_CONFIG_CLIENT_H_
#define CLOUDAPI_CONFIG_CLIENT_H_

#include <optional>
#include <string>

#include "cloudapi/api_error.h"
#include "cloudapi/config_records.h"
#include "cloudapi/credential.h"
#include "cloudapi/debug_log.h"
#include "cloudapi/exchange.h"
#include "cloudapi/settings.h"
#include "common/deadline.h"
#include "common/env.h"
#include "common/http/client.h"
#include "common/http/transport.h"

namespace cloudapi {

class ConfigClient {
 public:
  // A client for `region` that signs with `credential` (none: every call
  // fails with "PutEvaluations require credential"), sends through
  // `transport` and takes its clock, nonces, sleep and debug sink (standard
  // error) from `env`; both must outlive the client. The client keeps copies
  // of the rest. The failure text is fixed as callers match it, grammar and
  // all.
  ConfigClient(std::optional<ApiCredential> credential, std::string region,
               ApiClientSettings settings, common::http::Transport& transport,
               const common::Env& env);

  // Starts preparing the connection that the next call will use
  // (Transport::Prepare on Config's address), so that its set-up overlaps
  // whatever the caller does meanwhile. Sends nothing to Config.
  void Prepare();

  // Reports evaluations. `deadline` ends the call early (none: never).
  // `request` may be null for an empty request; its `base` is completed
  // during the call, its fields are left unchanged. Each call makes a fresh
  // response.
  common::Result<PutEvaluationsOutput> PutEvaluations(common::Deadline deadline,
                                                      PutEvaluationsInput* request);

  const std::string& region() const { return region_; }

 private:
  // Completes `base`, adds the common parameters, signs and runs the
  // exchange with `payload` as the body.
  common::Status Send(ApiRequestBase* base, std::string payload, const ResponseDecoder& decode);
  void CompleteRequest(ApiRequestBase* base) const;
  common::Status AddCommonParameters(ApiRequestBase* base) const;
  // One attempt, as it goes on the wire.
  common::Result<common::http::HttpReply> SendOnce(common::http::HttpRequest request);

  std::string region_;
  ApiClientSettings settings_;
  std::optional<ApiCredential> credential_;
  common::http::Transport* transport_;
  const common::Env* env_;
  common::http::Client http_;
  DebugLog log_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_CONFIG_CLIENT_H_
