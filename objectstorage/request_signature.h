// The object store's request signature ("q-sign-algorithm=sha1"): HMAC-SHA1
// over a canonical text of the method, the path, the query parameters and
// selected headers. Pure functions; the SigningTransport applies them.
#ifndef OBJECTSTORAGE_REQUEST_SIGNATURE_H_
#define OBJECTSTORAGE_REQUEST_SIGNATURE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "objectstorage/sign_pairs.h"

namespace objectstorage {

// Validity of one signature, in seconds from the moment of signing.
inline constexpr int64_t kSignatureValiditySeconds = 3600;

// The four instants of one signature, in whole seconds since the Unix epoch.
// All come from one clock reading, so the sign time and the key time agree.
struct SigningTimes {
  int64_t sign_start = 0;
  int64_t sign_end = 0;
  int64_t key_start = 0;
  int64_t key_end = 0;

  // Starts at `now_seconds`, ends kSignatureValiditySeconds later.
  static SigningTimes StartingAt(int64_t now_seconds);

  std::string SignTimeText() const;  // "start;end"
  std::string KeyTimeText() const;   // "start;end"
};

// Whether a header with this name is signed: one of the 26 fixed names, or
// any name beginning with "x-cos-" (compared without regard to case).
bool IsSignedHeaderName(std::string_view name);

// Adds every parameter of a raw query to `params`: pieces split at "&";
// empty pieces and pieces holding ";" skipped; name and value split at the
// first "="; both form-decoded, and a piece whose decoding fails skipped.
void AddQueryParameters(std::string_view raw_query, SignPairs* params);

// Adds every value of every signed header of `headers` to `signed_headers`.
void AddSignedHeaders(const common::http::Headers& headers, SignPairs* signed_headers);

// What one signature covers. `decoded_path` is the address's path in
// decoded form; `headers` must already hold the "Host" entry.
struct SignatureInput {
  std::string_view method;
  std::string_view decoded_path;
  std::string_view raw_query;
  const common::http::Headers* headers = nullptr;
};

// The canonical text: lower-case method, path, parameter pairs, header
// pairs, each followed by a line feed.
std::string BuildHttpString(std::string_view method, std::string_view decoded_path,
                            const SignPairs& params, const SignPairs& signed_headers);

// The whole "Authorization" value:
// "q-sign-algorithm=sha1&q-ak=..&q-sign-time=..&q-key-time=..&q-header-list=..
//  &q-url-param-list=..&q-signature=..". `secret_id` goes in unencoded;
// `secret_key` only keys the HMAC.
std::string BuildAuthorization(const SignatureInput& input, std::string_view secret_id,
                               std::string_view secret_key, const SigningTimes& times);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_REQUEST_SIGNATURE_H_
