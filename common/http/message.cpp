/*
 * Implements the header list and the status text of a reply. Headers is a plain vector searched
 * from the front, so order and repeated names survive, and every look-up compares names without
 * regard to ASCII case while the stored spelling stays as given. Set and Remove compact the vector
 * in place, which is why they copy arguments that may point into it. StatusText falls back on a
 * fixed table of phrases when the reply carries none.
 */
#include "common/http/message.h"

#include <algorithm>

#include "common/ascii.h"

namespace common::http {
namespace {

// The reason phrases of the registered status codes, for replies that carry
// none (HTTP/2 has no reason phrase on the wire).
std::string_view StandardReason(int status) {
  // The views returned point at string literals, so they stay valid for the whole run.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // An empty phrase tells StatusText to print the number alone, without a trailing space.
    default: return "";
  }
}

}  // namespace

// Returns a copy, which later changes to the list do not touch. A header present with an empty
// value gives an empty string, not nullopt.
std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (EqualsIgnoringAsciiCase(entry.first, name)) return entry.second;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const Entry& entry : entries_) {
    if (EqualsIgnoringAsciiCase(entry.first, name)) values.push_back(entry.second);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [name](const Entry& entry) {
    return EqualsIgnoringAsciiCase(entry.first, name);
  });
}

void Headers::Set(std::string_view name_view, std::string_view value_view) {
  // Copies first: the arguments may point into an entry that is replaced.
  const std::string name(name_view);
  const std::string value(value_view);
  // The first match is overwritten where it stands and later ones are erased. With A: 1, B: 2, a:
  // 3, setting "a" to 9 leaves a: 9, B: 2; the name takes the new spelling too.
  auto first = std::find_if(entries_.begin(), entries_.end(), [&name](const Entry& entry) {
    return EqualsIgnoringAsciiCase(entry.first, name);
  });
  if (first == entries_.end()) {
    entries_.emplace_back(name, value);
    return;
  }
  *first = Entry(name, value);
  // Starts one past the entry just written, since that one matches the name as well and would be
  // removed with the rest. The entries kept hold their order.
  auto rest = std::remove_if(first + 1, entries_.end(), [&name](const Entry& entry) {
    return EqualsIgnoringAsciiCase(entry.first, name);
  });
  entries_.erase(rest, entries_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  // Does not look for an existing entry, so a repeated name adds a second one and Get still
  // returns the older. The strings are built before the vector grows, so arguments pointing into
  // an entry survive a reallocation.
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name_view) {
  const std::string name(name_view);  // may point into an entry that is removed
  auto rest = std::remove_if(entries_.begin(), entries_.end(), [&name](const Entry& entry) {
    return EqualsIgnoringAsciiCase(entry.first, name);
  });
  // With no match, remove_if returns the end and nothing is erased.
  entries_.erase(rest, entries_.end());
}

std::string HttpReply::StatusText() const {
  std::string text = std::to_string(status);
  // The server's own phrase wins, even an unusual one. Without it, 502 gives "502 Bad Gateway" and
  // 599, which the table lacks, gives "599".
  std::string_view phrase = reason.empty() ? StandardReason(status) : std::string_view(reason);
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

}  // namespace common::http
