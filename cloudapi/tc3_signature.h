// The TC3-HMAC-SHA256 signature of an API request: pure functions of the
// request's method, signed headers, payload, time and credential.
#ifndef CLOUDAPI_TC3_SIGNATURE_H_
#define CLOUDAPI_TC3_SIGNATURE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace cloudapi {

// The headers that the signature covers, in canonical order.
inline constexpr char kTc3SignedHeaders[] = "content-type;host";

struct Tc3SigningInput {
  std::string_view method;           // "POST"
  std::string_view canonical_query;  // empty for POST
  std::string_view content_type;     // the Content-Type header, as sent
  std::string_view host;             // the Host header, as sent
  std::string_view payload;          // the body bytes, as sent
  int64_t timestamp = 0;             // X-TC-Timestamp, seconds since the epoch
  std::string_view service;          // "config"
  std::string_view secret_id;
  std::string_view secret_key;
};

struct Tc3Signature {
  std::string canonical_request;
  std::string credential_scope;  // "<UTC date>/<service>/tc3_request"
  std::string string_to_sign;
  std::string signature;      // lower-case hex, 64 digits
  std::string authorization;  // the Authorization header value
};

Tc3Signature SignTc3(const Tc3SigningInput& input);

}  // namespace cloudapi

#endif  // CLOUDAPI_TC3_SIGNATURE_H_
