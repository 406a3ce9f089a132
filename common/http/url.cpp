/*
 * Splits URL text into its parts, puts the parts back together as text, and resolves a reference
 * against a base. ParseUrl cuts the text from the outside in: fragment, scheme, query, then
 * authority and path, each cut narrowing what the next one sees. The has_ flags keep a part that
 * is present but empty apart from one that is missing. ResolveReference works on parsed parts
 * alone and cannot fail. Hostname and Port split the stored host on each call, relying on ParseUrl
 * having checked its shape.
 */
#include "common/http/url.h"

#include <vector>

#include "common/ascii.h"

namespace common::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Status ParseError(std::string_view text, std::string_view why) {
  std::string message = "parse \"";
  message += text;
  message += "\": ";
  message += why;
  return Status::Error(kUrlError, message);
}

// Length of the scheme at the front of `text` (its ":" not counted), 0 when
// the text starts without one. -1 when it starts with ":".
int SchemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') return i == 0 ? -1 : static_cast<int>(i);
    return 0;
  }
  return 0;
}

// Takes the port with its colon, so a lone ":" passes as an empty port. Only digits are checked,
// not the numeric range.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Status ValidateHost(std::string_view text, std::string_view host) {
  std::string_view after_name = host;
  // An IPv6 address has colons of its own, so for a bracketed host only what follows the "]" is
  // taken as the port: "[::1]:443" leaves ":443", and "[::1]x" fails.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    after_name = host.substr(close + 1);
  } else {
    size_t colon = host.rfind(':');
    after_name = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!ValidOptionalPort(after_name)) {
    return ParseError(text, "invalid port \"" + std::string(after_name) + "\" after host");
  }
  return Status();
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool absolute = !path.empty() && path[0] == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  bool trailing_slash = false;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == ".") {
      // A dot segment leaves a slash behind only when it comes last: "/a/b/.." becomes "/a/",
      // while "/a/../c" becomes "/c".
      trailing_slash = last;
    } else if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      trailing_slash = last;
    } else {
      // Empty segments are kept too; the one after a final slash is what makes "/a/" come out as
      // "/a/".
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // The root slash already ends the output when no segment is left, so "/.." gives "/" and not
  // "//".
  if (trailing_slash && !(out.empty() || out.back() == '/')) out += '/';
  return out;
}

// Replaces everything after the base path's last slash: "/a/b" with "c" gives "/a/c". A base with
// a host but no path counts as "/", since the result must not run into the host.
std::string MergePaths(const Url& base, std::string_view reference_path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(reference_path);
  size_t slash = base.path.rfind('/');
  std::string merged = slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
  merged += reference_path;
  return merged;
}

}  // namespace

std::string Url::Hostname() const {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return AsciiLower(host.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  // Without a colon rfind returns npos, and substr then takes the whole host.
  return AsciiLower(host.substr(0, host.rfind(':')));
}

std::string Url::Port() const {
  size_t start = 0;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return "";
    // The search starts past the bracket so that colons inside the address are not taken for the
    // port's.
    start = close + 1;
  }
  size_t colon = host.find(':', start);
  return colon == std::string::npos ? "" : host.substr(colon + 1);
}

std::string Url::PortOrDefault() const {
  std::string port = Port();
  // A host written "h:" has an empty port and so also gets the scheme's default.
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (!path.empty() && path[0] != '/') out += '/';
  }
  out += path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

std::string Url::Redacted() const {
  // The user name ends at the first colon, so "u:p:q" becomes "u:***" and no piece of the password
  // stays. Without a colon there is no password to hide.
  size_t colon = userinfo.find(':');
  if (colon == std::string::npos) return String();
  Url copy = *this;
  copy.userinfo = userinfo.substr(0, colon) + ":***";
  return copy.String();
}

Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    // The cast keeps bytes of 0x80 and above from turning negative where char is signed, which
    // would reject them as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return ParseError(text, "invalid control character in URL");
    }
  }
  Url url;
  std::string_view rest = text;
  // The fragment goes first because it may itself hold "?", "/" or ":", none of which may then
  // steer the later cuts.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  int scheme_length = SchemeLength(rest);
  if (scheme_length < 0) return ParseError(text, "missing protocol scheme");
  url.scheme = AsciiLower(rest.substr(0, scheme_length));
  if (scheme_length > 0) rest = rest.substr(scheme_length + 1);
  // Cut before the authority, so that "//h?x=/y" ends its host at the "?" and the slash in the
  // query is not taken for the path.
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    url.has_authority = true;
    // The last "@" divides, so a password holding an unescaped "@" stays whole in userinfo:
    // "u:p@q@h" has the host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (Status status = ValidateHost(text, authority); !status.ok()) return status;
    url.host = std::string(authority);
  } else if (url.scheme.empty()) {
    // A relative path whose first segment holds ":" would read as a scheme.
    std::string_view first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  url.path = std::string(rest);
  return url;
}

Url ResolveReference(const Url& base, const Url& reference) {
  Url target;
  if (reference.IsAbsolute()) {
    target = reference;
    target.path = RemoveDotSegments(reference.path);
    return target;
  }
  target.scheme = base.scheme;
  if (reference.has_authority) {
    target.has_authority = true;
    target.userinfo = reference.userinfo;
    target.host = reference.host;
    target.path = RemoveDotSegments(reference.path);
    target.has_query = reference.has_query;
    target.query = reference.query;
  } else {
    target.has_authority = base.has_authority;
    target.userinfo = base.userinfo;
    target.host = base.host;
    if (reference.path.empty()) {
      target.path = base.path;
      // Only a reference with neither path nor query inherits the base's query; a bare "?" counts
      // as a query and clears it.
      target.has_query = reference.has_query || base.has_query;
      target.query = reference.has_query ? reference.query : base.query;
    } else {
      target.path = RemoveDotSegments(reference.path[0] == '/' ? reference.path
                                                               : MergePaths(base, reference.path));
      target.has_query = reference.has_query;
      target.query = reference.query;
    }
  }
  // The base's fragment is never inherited, not even by an empty reference.
  target.has_fragment = reference.has_fragment;
  target.fragment = reference.fragment;
  return target;
}

std::string RedactUrl(std::string_view text) {
  Result<Url> url = ParseUrl(text);
  return url.ok() ? url->Redacted() : std::string(text);
}

}  // namespace common::http
