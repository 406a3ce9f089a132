/*
 * Reads a finished handle's timings back from libcurl and formats them as one line of bounded
 * length for the trace; must run before the handle is reset or reused.
 */
#include "common/http/curl/transfer_trace.h"

#include <cstdio>

namespace common::http {

void TraceTransfer(const TraceLog& trace, CURL* easy, std::string_view label,
                   std::string_view url) {
  if (!trace.on()) return;
  // libcurl counts these times in whole microseconds, so 1500 prints as 1.500; a failed query
  // leaves 0.
  auto ms = [easy](CURLINFO info) {
    curl_off_t us = 0;
    curl_easy_getinfo(easy, info, &us);
    return static_cast<double>(us) / 1000.0;
  };
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  char line[200];
  // The views need not end in a null, so precisions bound the reads; a URL is cut to 60 bytes, and
  // snprintf cuts the whole at 199 characters.
  std::snprintf(line, sizeof line,
                "transfer %.*s %.*s: dns %.3f connect %.3f tls %.3f sent %.3f "
                "first byte %.3f total %.3f ms, %ld new connection(s)",
                static_cast<int>(label.size()), label.data(),
                static_cast<int>(url.size() > 60 ? 60 : url.size()), url.data(),
                ms(CURLINFO_NAMELOOKUP_TIME_T), ms(CURLINFO_CONNECT_TIME_T),
                ms(CURLINFO_APPCONNECT_TIME_T), ms(CURLINFO_PRETRANSFER_TIME_T),
                ms(CURLINFO_STARTTRANSFER_TIME_T), ms(CURLINFO_TOTAL_TIME_T), connects);
  trace.Step(line);
}

}  // namespace common::http
