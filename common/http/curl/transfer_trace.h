// The trace step of one libcurl transfer (common/trace_log.h): where its time
// went, from libcurl's own timings.
#ifndef COMMON_HTTP_CURL_TRANSFER_TRACE_H_
#define COMMON_HTTP_CURL_TRANSFER_TRACE_H_

#include <curl/curl.h>

#include <string_view>

#include "common/trace_log.h"

namespace common::http {

// When `trace` is on, writes one step to it for the finished transfer of `easy`:
// "transfer", its label (the request's method, or "prepare" for a
// preparation) and URL, then the times from the transfer's start until the
// name was resolved, connected, the TLS handshake done, the request sent, the
// first reply byte and the end, and the connections it opened.
void TraceTransfer(const TraceLog& trace, CURL* easy, std::string_view label, std::string_view url);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_TRANSFER_TRACE_H_
