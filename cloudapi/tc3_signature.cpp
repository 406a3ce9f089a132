#include "cloudapi/tc3_signature.h"

#include <chrono>
#include <cstdio>

#include "cloudapi/constants.h"
#include "common/crypto/crypto.h"

namespace cloudapi {

using common::crypto::HexLower;
using common::crypto::HmacSha256;
using common::crypto::Sha256;

std::string UtcDate(int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds{seconds{unix_seconds}});
  const year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

Tc3Signature SignTc3(const Tc3SigningInput& in) {
  Tc3Signature out;
  const std::string canonical_headers =
      "content-type:" + std::string(in.content_type) + "\nhost:" + std::string(in.host) + "\n";
  const std::string hashed_payload = HexLower(Sha256(in.payload));
  // The path is always signed as "/", whatever the request's own path.
  out.canonical_request = std::string(in.method) + "\n/\n" + std::string(in.canonical_query) +
                          "\n" + canonical_headers + "\n" + kTc3SignedHeaders + "\n" +
                          hashed_payload;

  const std::string timestamp = std::to_string(in.timestamp);
  const std::string date = UtcDate(in.timestamp);
  out.credential_scope = date + "/" + std::string(in.service) + "/tc3_request";
  out.string_to_sign = std::string(kTc3Algorithm) + "\n" + timestamp + "\n" + out.credential_scope +
                       "\n" + HexLower(Sha256(out.canonical_request));

  // Each key of the chain is the raw 32-byte MAC of the step before.
  const std::string date_key = HmacSha256("TC3" + std::string(in.secret_key), date);
  const std::string service_key = HmacSha256(date_key, in.service);
  const std::string signing_key = HmacSha256(service_key, "tc3_request");
  out.signature = HexLower(HmacSha256(signing_key, out.string_to_sign));

  out.authorization = std::string(kTc3Algorithm) + " Credential=" + std::string(in.secret_id) +
                      "/" + out.credential_scope + ", SignedHeaders=" + kTc3SignedHeaders +
                      ", Signature=" + out.signature;
  return out;
}

}  // namespace cloudapi
