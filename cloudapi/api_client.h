// ApiClient: calls of one cloud API 3.0 service in one region. It completes
// each request's common parameters, signs it with TC3-HMAC-SHA256, sends it
// through common::http (redirects only on the same server, so that the
// signature and the token go nowhere else), sends again what the API did
// not process (ApiClientSettings), and turns the reply into a Status whose
// failures carry a CloudApiError (AsApiError) or are the client's own. Each
// service's client (ConfigClient, KeyServiceClient) is a layer of records on
// one of these.
#ifndef CLOUDAPI_API_CLIENT_H_
#define CLOUDAPI_API_CLIENT_H_

#include <optional>
#include <string>

#include "cloudapi/credential.h"
#include "cloudapi/debug_log.h"
#include "cloudapi/exchange.h"
#include "cloudapi/request_base.h"
#include "cloudapi/settings.h"
#include "common/env.h"
#include "common/http/client.h"
#include "common/http/transport.h"

namespace cloudapi {

class ApiClient {
 public:
  // A client of the service at `endpoint` (a host name) for `region` (sent
  // as X-TC-Region) that signs with `credential` (none: every call fails
  // with "<action> require credential"), sends through `transport` and
  // takes its clock, nonces, sleep and debug sink (standard error) from
  // `env`; both must outlive the client. The client keeps copies of the rest.
  ApiClient(std::optional<ApiCredential> credential, std::string endpoint, std::string region,
            ApiClientSettings settings, common::http::Transport& transport, const common::Env& env);

  // Starts preparing the connection that the next call will use
  // (Transport::Prepare on the endpoint's address), so that its set-up
  // overlaps whatever the caller does meanwhile. Sends nothing.
  void Prepare();

  // Calls `base`'s action with `payload` (JSON) as the body. `base` is
  // completed during the call (its domain, where empty, is the endpoint; its
  // common parameters); its deadline ends the call early. Ok when the reply
  // was accepted and `decode` filled the caller's response.
  common::Status Call(ApiRequestBase* base, std::string payload, const ResponseDecoder& decode);

  const std::string& region() const { return region_; }

 private:
  void CompleteRequest(ApiRequestBase* base) const;
  common::Status AddCommonParameters(ApiRequestBase* base) const;
  // One attempt, as it goes on the wire.
  common::Result<common::http::HttpReply> SendOnce(common::http::HttpRequest request);

  std::string endpoint_;
  std::string region_;
  ApiClientSettings settings_;
  std::optional<ApiCredential> credential_;
  common::http::Transport* transport_;
  const common::Env* env_;
  common::http::Client http_;
  DebugLog log_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_API_CLIENT_H_
