/*
 * Turns a partly filled ApiRequestBase and a JSON payload into one signed exchange with the
 * service. Call fills in the endpoint and common parameters, builds the signed request once, then
 * gives RunExchange that request, the caller's decoder and SendOnce as the step that makes an
 * attempt. A failure before RunExchange returns with nothing sent. Prepare resolves its address
 * through the same CompleteRequest, so it matches the one used by a request that names no domain.
 */
#include "cloudapi/api_client.h"

#include <utility>

#include "cloudapi/api_error.h"
#include "cloudapi/constants.h"
#include "cloudapi/debug_wire_dump.h"
#include "cloudapi/tc3_request.h"

namespace cloudapi {

using common::Status;
using common::http::HttpReply;
using common::http::HttpRequest;

// http_ wraps the same transport that transport_ points to, so what Prepare sets up belongs to the
// transport that calls go through.
ApiClient::ApiClient(std::optional<ApiCredential> credential, std::string endpoint,
                     std::string region, ApiClientSettings settings,
                     common::http::Transport& transport, const common::Env& env)
    : endpoint_(std::move(endpoint)),
      region_(std::move(region)),
      settings_(std::move(settings)),
      credential_(std::move(credential)),
      transport_(&transport),
      env_(&env),
      // Redirects stay on the service's host: the signature and X-TC-Token
      // never go anywhere else (common::http::SameServerOnly).
      http_(&transport, common::http::SameServerOnly),
      log_(env) {}

void ApiClient::Prepare() {
  ApiRequestBase base;
  CompleteRequest(&base);
  transport_->Prepare(RequestAddress(base));
}

Status ApiClient::Call(ApiRequestBase* base, std::string payload, const ResponseDecoder& decode) {
  // Comes first because &*credential_ below needs a value; on this failure `base` is still
  // untouched.
  if (!credential_.has_value()) {
    return Status::Error(kApiClientFailure, base->action + " require credential");
  }
  CompleteRequest(base);
  // Runs once per Call, so the timestamp and nonce in `base` are not drawn again for a retry.
  if (Status s = AddCommonParameters(base); !s.ok()) return s;

  Tc3RequestContext context;
  context.credential = &*credential_;
  context.region = region_;
  context.timeout = kRequestTimeout;
  context.log = &log_;
  common::Result<HttpRequest> request = BuildTc3Request(*base, std::move(payload), context);
  if (!request.ok()) return request.status();

  ExchangeOptions options;
  options.max_retries = settings_.max_retries;
  options.retry_wait = settings_.retry_wait;
  options.sleep = [env = env_](double seconds) { env->SleepFor(seconds); };
  options.debug = settings_.debug;
  options.log = &log_;
  return RunExchange(
      *request, [this](const HttpRequest& attempt) { return SendOnce(attempt); }, decode, options);
}

// A domain already set wins over endpoint_, and a `base` used again keeps the domain from its
// first call.
void ApiClient::CompleteRequest(ApiRequestBase* base) const {
  if (base->domain.empty()) base->domain = endpoint_;
}

Status ApiClient::AddCommonParameters(ApiRequestBase* base) const {
  // Drawn before any parameter is written, so a failing random source leaves base->params
  // unchanged.
  const std::optional<uint64_t> nonce = env_->Nonce();
  if (!nonce.has_value()) return Status::Error(kApiClientFailure, "random source failed");
  base->params["Region"] = region_;
  // With an empty version the key is not touched, so a "Version" already in params stays.
  if (!base->version.empty()) base->params["Version"] = base->version;
  base->params["Action"] = base->action;
  base->params["Timestamp"] = std::to_string(env_->NowUnixSeconds());
  base->params["Nonce"] = std::to_string(*nonce);
  base->params["RequestClient"] = kClientIdentifier;
  return Status();
}

// Takes the request by value: http_.Do consumes this copy, and the caller's request stays whole
// for another attempt.
common::Result<HttpReply> ApiClient::SendOnce(HttpRequest request) {
  // Has to precede the std::move below, which gives the request away.
  if (settings_.debug) log_.Print("[DEBUG] http request: " + DumpRequest(request));
  common::Result<HttpReply> reply = http_.Do(std::move(request));
  if (settings_.debug && reply.ok()) log_.Print("[DEBUG] http response: " + DumpReply(*reply));
  return reply;
}

}  // namespace cloudapi
