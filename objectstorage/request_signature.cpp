/*
 * Computes the "Authorization" value of a storage request. BuildAuthorization gathers the signed
 * headers and the query parameters into two SignPairs, joins them with the method and path into
 * one canonical text, and signs the hash of that text with a key derived from the secret key and
 * the key time. The name lists in the result come from the same two collections as the hashed
 * text, so both describe the same entries. Nothing is kept between calls, so equal inputs give
 * equal values.
 */
#include "objectstorage/request_signature.h"

#include <array>

#include "common/ascii.h"
#include "common/crypto/crypto.h"
#include "objectstorage/url_decoding.h"

namespace objectstorage {
namespace {

// Entries must be lower case, because IsSignedHeaderName lowers the given name before comparing.
// Names that begin with "x-cos-" already match its prefix test.
constexpr std::array<std::string_view, 26> kSignedHeaderNames = {"host",
                                                                 "range",
                                                                 "x-cos-acl",
                                                                 "x-cos-grant-read",
                                                                 "x-cos-grant-write",
                                                                 "x-cos-grant-full-control",
                                                                 "cache-control",
                                                                 "content-disposition",
                                                                 "content-encoding",
                                                                 "content-type",
                                                                 "content-length",
                                                                 "content-md5",
                                                                 "transfer-encoding",
                                                                 "expect",
                                                                 "expires",
                                                                 "x-cos-content-sha1",
                                                                 "x-cos-storage-class",
                                                                 "if-match",
                                                                 "if-modified-since",
                                                                 "if-none-match",
                                                                 "if-unmodified-since",
                                                                 "origin",
                                                                 "access-control-request-method",
                                                                 "access-control-request-headers",
                                                                 "x-cos-object-type",
                                                                 "pic-operations"};

}  // namespace

// With now_seconds 1000 both spans run from 1000 to 4600, so SignTimeText and KeyTimeText each
// give "1000;4600".
SigningTimes SigningTimes::StartingAt(int64_t now_seconds) {
  int64_t end = now_seconds + kSignatureValiditySeconds;
  return SigningTimes{now_seconds, end, now_seconds, end};
}

std::string SigningTimes::SignTimeText() const {
  return std::to_string(sign_start) + ";" + std::to_string(sign_end);
}

std::string SigningTimes::KeyTimeText() const {
  return std::to_string(key_start) + ";" + std::to_string(key_end);
}

bool IsSignedHeaderName(std::string_view name) {
  std::string lower = common::AsciiLower(name);
  if (lower.rfind("x-cos-", 0) == 0) return true;
  for (std::string_view fixed : kSignedHeaderNames) {
    if (lower == fixed) return true;
  }
  return false;
}

// For example, "a=1&&b;c=2&d" adds "a" with "1" and "d" with an empty value; the empty piece and
// "b;c=2" are dropped.
void AddQueryParameters(std::string_view raw_query, SignPairs* params) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view piece = raw_query.substr(0, amp);
    // Advances before the `continue` statements below, so a skipped piece cannot stall the loop.
    // When no "&" is left the remainder becomes empty, which ends the loop after this piece.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    std::optional<std::string> name = FormDecode(piece.substr(0, eq));
    std::optional<std::string> value =
        FormDecode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!name || !value) continue;
    params->Add(*name, *value);
  }
}

void AddSignedHeaders(const common::http::Headers& headers, SignPairs* signed_headers) {
  for (const auto& [name, value] : headers.entries()) {
    // A name that occurs in two entries is added twice, so it also appears twice in the header
    // list.
    if (IsSignedHeaderName(name)) signed_headers->Add(common::AsciiLower(name), value);
  }
}

// An empty collection still leaves its line: "GET" on "/" with no parameters and no signed headers
// gives "get\n/\n\n\n".
std::string BuildHttpString(std::string_view method, std::string_view decoded_path,
                            const SignPairs& params, const SignPairs& signed_headers) {
  return common::AsciiLower(method) + "\n" + std::string(decoded_path) + "\n" + params.PairsText() +
         "\n" + signed_headers.PairsText() + "\n";
}

std::string BuildAuthorization(const SignatureInput& input, std::string_view secret_id,
                               std::string_view secret_key, const SigningTimes& times) {
  using common::crypto::HexLower;
  using common::crypto::HmacSha1;
  const std::string sign_time = times.SignTimeText();
  const std::string key_time = times.KeyTimeText();
  // The lower-case hexadecimal text of this HMAC, not its raw bytes, becomes the key of the
  // signature below. The key time is part of it, so "q-key-time" has to carry the very same text.
  const std::string sign_key = HexLower(HmacSha1(secret_key, key_time));

  SignPairs signed_headers;
  // `input.headers` must point to a header map here; the member's default is null.
  AddSignedHeaders(*input.headers, &signed_headers);
  SignPairs params;
  AddQueryParameters(input.raw_query, &params);

  const std::string http_string =
      BuildHttpString(input.method, input.decoded_path, params, signed_headers);
  // The canonical text enters only as its SHA-1 digest in hexadecimal. The line feeds, the last
  // one included, are part of what is signed, so changing one changes the signature.
  const std::string string_to_sign =
      "sha1\n" + key_time + "\n" + HexLower(common::crypto::Sha1(http_string)) + "\n";
  const std::string signature = HexLower(HmacSha1(sign_key, string_to_sign));

  std::string authorization = "q-sign-algorithm=sha1&q-ak=";
  authorization += secret_id;
  authorization += "&q-sign-time=" + sign_time;
  authorization += "&q-key-time=" + key_time;
  // ListText repeats a key once per value, in the same key order as PairsText, so the list matches
  // the hashed pairs one for one.
  authorization += "&q-header-list=" + signed_headers.ListText();
  authorization += "&q-url-param-list=" + params.ListText();
  authorization += "&q-signature=" + signature;
  return authorization;
}

}  // namespace objectstorage
