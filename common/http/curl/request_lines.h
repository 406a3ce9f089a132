// The request as libcurl is told it: the header lines handed over (the
// request's own, the Host line once, blank overrides that stop libcurl from
// adding headers of its own) and the method and body.
#ifndef COMMON_HTTP_CURL_REQUEST_LINES_H_
#define COMMON_HTTP_CURL_REQUEST_LINES_H_

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/message.h"
#include "common/status.h"

namespace common::http {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Whether `text` is an HTTP token (a method or a header field name).
bool IsToken(std::string_view text);

// Whether `text` may be a field value: no control character but tab, so
// that no value can end its line and smuggle in another header.
bool IsFieldValue(std::string_view text);

// Whether the transport asks for a gzip reply (and undoes the gzip): unless
// the request names an encoding, asks for a range or is a HEAD.
bool WantsGzip(const HttpRequest& request);

// The header lines for libcurl, in order: "Host: <host>", the request's own
// (names as given; Host, Content-Length, Transfer-Encoding and Expect left
// out; an empty value written "Name;", as libcurl reads "Name:" as "remove
// Name"), "Accept-Encoding: gzip" when `add_gzip`, then "Expect:" and, when
// the request has none, "Accept:" and "Content-Type:" (blank: libcurl sends
// none). Fails with kNetworkError naming a field whose name is not a token
// or whose value is not a field value.
Result<std::vector<std::string>> RequestHeaderLines(const HttpRequest& request,
                                                    const std::string& host, bool add_gzip);

// `lines` as a libcurl list; fails with kNetworkError when out of memory.
Result<Slist> ToSlist(const std::vector<std::string>& lines);

// Sets the method of `request` on `easy`, and its body, which must outlive
// the transfer: HEAD as no body, GET without body as a plain GET, a body or
// POST, PUT and PATCH sent with libcurl's sizing, any other method named as
// it is.
void SetMethodAndBody(CURL* easy, const HttpRequest& request);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_REQUEST_LINES_H_
