/*
 * Computes the signature in dependent steps: the canonical request is hashed into the string to
 * sign, a chain of keys is derived from the secret, and the last key signs that string. The
 * intermediate texts stay in the result beside the finished Authorization value.
 */
#include "cloudapi/tc3_signature.h"

#include "cloudapi/constants.h"
#include "common/crypto/crypto.h"
#include "common/utc_date.h"

namespace cloudapi {

using common::crypto::HexLower;
using common::crypto::HmacSha256;
using common::crypto::Sha256;

Tc3Signature SignTc3(const Tc3SigningInput& in) {
  Tc3Signature out;
  // Ends in a newline, and the join below adds another, so a blank line separates the headers from
  // the list of signed names.
  const std::string canonical_headers =
      "content-type:" + std::string(in.content_type) + "\nhost:" + std::string(in.host) + "\n";
  const std::string hashed_payload = HexLower(Sha256(in.payload));
  // The path is always signed as "/", whatever the request's own path.
  out.canonical_request = std::string(in.method) + "\n/\n" + std::string(in.canonical_query) +
                          "\n" + canonical_headers + "\n" + kTc3SignedHeaders + "\n" +
                          hashed_payload;

  const std::string timestamp = std::to_string(in.timestamp);
  // The date goes into both the credential scope and the first key, so both must come from this
  // one timestamp.
  const std::string date = common::UtcDate(in.timestamp);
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
