/*
 * Turns an HttpRequest into libcurl's terms in separate steps. RequestHeaderLines filters and
 * checks the headers as plain strings, so a bad name or value fails before a libcurl list exists,
 * and ToSlist then copies the result into a curl_slist. SetMethodAndBody works on the easy handle
 * alone and hands it a pointer into the request's body.
 */
#include "common/http/curl/request_lines.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/http/transport.h"

namespace common::http {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view stops before the literal's closing NUL, so a '\0' inside a name is refused as well.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header lines of the request that the transport writes itself or never
// sends: the Host line comes from `host`; libcurl sizes the body itself; an
// "Expect" is never sent.
bool IsLeftOut(const std::string& name) {
  return EqualsIgnoringAsciiCase(name, "Host") || EqualsIgnoringAsciiCase(name, "Content-Length") ||
         EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         EqualsIgnoringAsciiCase(name, "Expect");
}

}  // namespace

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative and
    // be refused as below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

bool WantsGzip(const HttpRequest& request) {
  return !request.headers.Has("Accept-Encoding") && !request.headers.Has("Range") &&
         request.method != "HEAD";
}

Result<std::vector<std::string>> RequestHeaderLines(const HttpRequest& request,
                                                    const std::string& host, bool add_gzip) {
  std::vector<std::string> lines;
  lines.push_back("Host: " + host);
  for (const auto& [name, value] : request.headers.entries()) {
    // Skipped ahead of the checks, so a bad value in a left-out field does not fail the request.
    if (IsLeftOut(name)) continue;
    if (!IsToken(name))
      return Status::Error(kNetworkError, "invalid header field name \"" + name + "\"");
    if (!IsFieldValue(value)) {
      return Status::Error(kNetworkError, "invalid header field value for \"" + name + "\"");
    }
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (add_gzip) lines.push_back("Accept-Encoding: gzip");
  // No Expect, so no wait for a "100 Continue" ever applies.
  lines.push_back("Expect:");
  if (!request.headers.Has("Accept")) lines.push_back("Accept:");
  // With a body set through POSTFIELDS, libcurl would otherwise label it
  // application/x-www-form-urlencoded.
  if (!request.headers.Has("Content-Type")) lines.push_back("Content-Type:");
  return lines;
}

Result<Slist> ToSlist(const std::vector<std::string>& lines) {
  Slist list;
  for (const std::string& line : lines) {
    // The append copies the text and returns the head of the list; on failure the old list stays
    // with `list`, which frees it.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return Status::Error(kNetworkError, "out of memory building the request");
    // `grown` is the same head from the second line on, so reset() without this release would free
    // the list just extended.
    list.release();
    list.reset(grown);
  }
  return list;
}

void SetMethodAndBody(CURL* easy, const HttpRequest& request) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // The explicit size lets a body with NUL bytes go out whole, as libcurl would otherwise
    // measure it with strlen.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    // POSTFIELDS implies POST; this changes the method's name and keeps the body, so an empty PUT
    // goes out as PUT with length 0.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

}  // namespace common::http
