// URL parsing and reference resolution, as far as the HTTP layer needs them:
// resolving a redirect's Location against the request address, finding the
// host for the Host line and the proxy decision, and keeping passwords out of
// error texts.
//
// Parts are kept in their escaped (wire) form; nothing is decoded, so that a
// path travels exactly as the caller wrote it (signers sign that form).
#ifndef COMMON_HTTP_URL_H_
#define COMMON_HTTP_URL_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace common::http {

// Failure kind of ParseUrl.
inline constexpr char kUrlError[] = "UrlError";

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  bool has_authority = false;
  std::string userinfo;  // "user" or "user:password", without the "@"
  std::string host;      // "name", "name:port" or "[v6]:port", as written
  std::string path;      // escaped form, possibly empty
  bool has_query = false;
  std::string query;  // without the "?"
  bool has_fragment = false;
  std::string fragment;  // without the "#"

  bool IsAbsolute() const { return !scheme.empty(); }
  // The host without port or IPv6 brackets, lower case.
  std::string Hostname() const;
  // The port as written after the host, or empty.
  std::string Port() const;
  // Port(), or when none is written the scheme's own: "443" for https, "80"
  // for http, empty for any other scheme.
  std::string PortOrDefault() const;
  // The text form; Parse(String()) gives the same parts back.
  std::string String() const;
  // String() with any password replaced by "***", for error texts.
  std::string Redacted() const;
};

// Parses an absolute URL or a relative reference. Fails (kind kUrlError) on
// control characters or spaces, a scheme that starts with a digit-like
// first segment ("1:x"), or a port that is not all digits.
Result<Url> ParseUrl(std::string_view text);

// The target of `reference` seen from `base` (RFC 3986 section 5.2), with
// "." and ".." segments removed from the merged path.
Url ResolveReference(const Url& base, const Url& reference);

// `text` with any password in it replaced by "***"; `text` unchanged when it
// does not parse.
std::string RedactUrl(std::string_view text);

}  // namespace common::http

#endif  // COMMON_HTTP_URL_H_
