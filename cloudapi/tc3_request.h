// Turning a completed ApiRequestBase and its JSON body into the signed HTTP
// request: the TC3 header table, the built-in-header guard, the signature
// and the URL. Only the JSON POST form over https is built: the one form that
// Config's client sends.
#ifndef CLOUDAPI_TC3_REQUEST_H_
#define CLOUDAPI_TC3_REQUEST_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "cloudapi/credential.h"
#include "cloudapi/debug_log.h"
#include "cloudapi/request_base.h"
#include "common/http/message.h"
#include "common/status.h"

namespace cloudapi {

// What the signer takes from the client at one send.
struct Tc3RequestContext {
  const ApiCredential* credential = nullptr;  // required
  std::string region;                         // X-TC-Region when non-empty
  std::chrono::milliseconds timeout{0};       // per attempt; zero means none
  const DebugLog* log = nullptr;              // required: the guard logs to it
};

// The address a request of `base` goes to: kRequestScheme://<domain><path>.
std::string RequestAddress(const ApiRequestBase& base);

// Builds the kRequestMethod request to RequestAddress(base) from
// `base` (already completed: domain and the Timestamp and RequestClient
// parameters set) with `payload` as its
// body, byte for byte the bytes that are hashed. Header-table entries named
// exactly like a built-in X-TC-* header are dropped, each with the log line
// `Skip header "<name>": can not specify built-in header`. Fails, sending
// nothing, for a domain that cannot form a URL.
common::Result<common::http::HttpRequest> BuildTc3Request(const ApiRequestBase& base,
                                                          std::string payload,
                                                          const Tc3RequestContext& context);

}  // namespace cloudapi

#endif  // CLOUDAPI_TC3_REQUEST_H_
