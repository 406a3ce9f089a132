// ConfigClient: the client of Config's API 3.0 (service "config", version
// "2022-08-02") bound to one region. It completes each request from its
// settings, signs it with TC3-HMAC-SHA256, sends it through common::http
// and turns the reply into a common::Result whose failures carry a
// CloudApiError (AsApiError) or are the client's own.
#ifndef CLOUDAPI_CONFIG_CLIENT_H_
#define CLOUDAPI_CONFIG_CLIENT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cloudapi/api_error.h"
#include "cloudapi/config_records.h"
#include "cloudapi/credential.h"
#include "cloudapi/debug_log.h"
#include "cloudapi/exchange.h"
#include "cloudapi/settings.h"
#include "common/deadline.h"
#include "common/http/client.h"
#include "common/http/transport.h"

namespace cloudapi {

// Replaceable pieces of the client's surroundings, for tests. Every null
// member means the real thing.
struct ClientSeams {
  common::http::Transport* transport = nullptr;  // DefaultCurlTransport(); must outlive the client
  std::function<int64_t()> now;                  // wall clock, seconds since the epoch
  std::function<uint64_t()> nonce;               // OpenSSL's random source
  SleepFunction sleep;                           // blocks the thread
  DebugLog::Sink debug_log;                      // standard error
};

class ConfigClient {
 public:
  // A client for `region` that signs with `credential` (none: every call
  // fails with "PutEvaluations require credential"). The client keeps copies.
  // The text is fixed as callers match it, grammar and all.
  ConfigClient(std::optional<ApiCredential> credential, std::string region,
               ApiClientSettings settings, ClientSeams seams = {});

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
  ClientSeams seams_;
  common::http::Client http_;
  DebugLog log_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_CONFIG_CLIENT_H_
