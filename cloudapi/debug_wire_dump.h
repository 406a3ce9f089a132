// Text dumps of API requests and replies for the debug log (debug_log.h,
// written when the client's `debug` setting is on). Secrets never
// appear in them: the X-TC-Token value and the signature in Authorization
// are replaced by "***".
#ifndef CLOUDAPI_DEBUG_WIRE_DUMP_H_
#define CLOUDAPI_DEBUG_WIRE_DUMP_H_

#include <string>

#include "common/http/message.h"

namespace cloudapi {

// "POST / HTTP/1.1\r\nHost: ...\r\n<headers>\r\n\r\n<body>".
std::string DumpRequest(const common::http::HttpRequest& request);

// "HTTP/1.1 200 OK\r\n<headers>\r\n\r\n<body>"; the body is left out for
// "text/event-stream" and "application/octet-stream" replies.
std::string DumpReply(const common::http::HttpReply& reply);

}  // namespace cloudapi

#endif  // CLOUDAPI_DEBUG_WIRE_DUMP_H_
