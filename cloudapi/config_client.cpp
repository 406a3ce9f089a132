#include "cloudapi/config_client.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "cloudapi/constants.h"
#include "cloudapi/debug_wire_dump.h"
#include "cloudapi/tc3_request.h"
#include "common/crypto/crypto.h"
#include "common/http/curl/transport.h"
#include "common/json/json.h"

namespace cloudapi {
namespace {

using common::Status;
using common::http::HttpReply;
using common::http::HttpRequest;

int64_t WallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A random non-negative 63-bit integer from the system's cryptographic source.
common::Result<uint64_t> RandomNonce() {
  const std::string bytes = common::crypto::RandomBytes(sizeof(uint64_t));
  if (bytes.size() != sizeof(uint64_t)) {
    return Status::Error(kApiClientFailure, "random source failed");
  }
  uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value >> 1;
}

}  // namespace

ConfigClient::ConfigClient(std::optional<ApiCredential> credential, std::string region,
                           ApiClientSettings settings, ClientSeams seams)
    : region_(std::move(region)),
      settings_(std::move(settings)),
      credential_(std::move(credential)),
      seams_(std::move(seams)),
      // Redirects stay on the Config host: the signature and X-TC-Token
      // never go anywhere else (common::http::SameServerOnly).
      http_(seams_.transport != nullptr ? seams_.transport
                                        : &common::http::EnvironmentCurlTransport(),
            common::http::SameServerOnly),
      log_(seams_.debug_log) {
  if (!seams_.now) seams_.now = WallClockSeconds;
  if (!seams_.sleep) seams_.sleep = SleepSeconds;
}

common::Result<PutEvaluationsOutput> ConfigClient::PutEvaluations(common::Deadline deadline,
                                                                  PutEvaluationsInput* request) {
  if (!credential_.has_value()) {
    return Status::Error(kApiClientFailure, "PutEvaluations require credential");
  }
  PutEvaluationsInput empty_request;
  if (request == nullptr) request = &empty_request;
  request->base.deadline = deadline;

  PutEvaluationsOutput output;
  Status sent =
      Send(&request->base, common::json::Encode(*request),
           [&output](std::string_view body) { return common::json::Decode(body, &output); });
  if (!sent.ok()) return sent;
  return output;
}

Status ConfigClient::Send(ApiRequestBase* base, std::string payload,
                          const ResponseDecoder& decode) {
  CompleteRequest(base);
  if (Status s = AddCommonParameters(base); !s.ok()) return s;

  Tc3RequestContext context;
  context.credential = &*credential_;
  context.region = region_;
  context.timeout = kRequestTimeout;
  context.log = &log_;
  common::Result<HttpRequest> request = BuildTc3Request(*base, std::move(payload), context);
  if (!request.ok()) return request.status();

  ExchangeOptions options;
  options.rate_limit_max_retries = settings_.rate_limit_max_retries;
  options.rate_limit_retry_wait = settings_.rate_limit_retry_wait;
  options.sleep = seams_.sleep;
  options.debug = settings_.debug;
  options.log = &log_;
  return RunExchange(
      *request, [this](const HttpRequest& attempt) { return SendOnce(attempt); }, decode, options);
}

void ConfigClient::CompleteRequest(ApiRequestBase* base) const {
  if (base->domain.empty()) base->domain = kConfigEndpoint;
}

Status ConfigClient::AddCommonParameters(ApiRequestBase* base) const {
  uint64_t nonce = 0;
  if (seams_.nonce) {
    nonce = seams_.nonce();
  } else {
    common::Result<uint64_t> random = RandomNonce();
    if (!random.ok()) return random.status();
    nonce = *random;
  }
  base->params["Region"] = region_;
  if (!base->version.empty()) base->params["Version"] = base->version;
  base->params["Action"] = base->action;
  base->params["Timestamp"] = std::to_string(seams_.now());
  base->params["Nonce"] = std::to_string(nonce);
  base->params["RequestClient"] = kClientIdentifier;
  return Status();
}

common::Result<HttpReply> ConfigClient::SendOnce(HttpRequest request) {
  if (settings_.debug) log_.Print("[DEBUG] http request: " + DumpRequest(request));
  common::Result<HttpReply> reply = http_.Do(std::move(request));
  if (settings_.debug && reply.ok()) log_.Print("[DEBUG] http response: " + DumpReply(*reply));
  return reply;
}

}  // namespace cloudapi
