/*
 * Renders requests and replies as HTTP/1.1-style text for reading in a log. Both dumps write their
 * headers through one helper, which masks values as it copies them, so a new secret header needs
 * handling only there. The request or reply itself is not changed.
 */
#include "cloudapi/debug_wire_dump.h"

#include <string_view>

#include "common/ascii.h"

namespace cloudapi {
namespace {

using common::EqualsIgnoringAsciiCase;

constexpr char kMask[] = "***";

std::string MaskedValue(std::string_view name, const std::string& value) {
  if (EqualsIgnoringAsciiCase(name, "X-TC-Token")) return kMask;
  // Everything after the marker is replaced, while the text before it stays readable: "A,
  // Signature=12ab" becomes "A, Signature=***".
  if (EqualsIgnoringAsciiCase(name, "Authorization")) {
    const std::string marker = "Signature=";
    size_t at = value.find(marker);
    if (at != std::string::npos) return value.substr(0, at + marker.size()) + kMask;
  }
  return value;
}

void AppendHeaders(const common::http::Headers& headers, std::string* out) {
  for (const auto& [name, value] : headers.entries()) {
    *out += name + ": " + MaskedValue(name, value) + "\r\n";
  }
}

// The path and query of an absolute URL.
std::string RequestTarget(const std::string& url) {
  size_t scheme_end = url.find("://");
  size_t path = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

}  // namespace

std::string DumpRequest(const common::http::HttpRequest& request) {
  std::string out = request.method + " " + RequestTarget(request.url) + " HTTP/1.1\r\n";
  out += "Host: " + request.host + "\r\n";
  AppendHeaders(request.headers, &out);
  out += "\r\n";
  out += request.body;
  return out;
}

std::string DumpReply(const common::http::HttpReply& reply) {
  std::string out = "HTTP/1.1 " + reply.StatusText() + "\r\n";
  AppendHeaders(reply.headers, &out);
  out += "\r\n";
  const std::string type = reply.headers.Get("Content-Type").value_or("");
  if (type != "text/event-stream" && type != "application/octet-stream") out += reply.body;
  return out;
}

}  // namespace cloudapi
