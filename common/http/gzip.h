// Bounded decoding of compressed reply bodies (gzip and raw DEFLATE), shared
// by the HTTPS transport and the cloud API client.
#ifndef COMMON_HTTP_GZIP_H_
#define COMMON_HTTP_GZIP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/http/reply_limits.h"
#include "common/status.h"

namespace common::http {

// Failure kind of corrupt or truncated compressed data.
inline constexpr char kGzipError[] = "GzipError";

enum class Compression {
  kGzip,        // one gzip member or several back to back
  kRawDeflate,  // one DEFLATE stream without zlib or gzip framing
};

struct InflateOutcome {
  // Ok; kGzipError ("gzip: <what is wrong>" / "flate: <what is wrong>",
  // "gzip: unexpected EOF" for data cut short); or kReplyTooLarge when the
  // output would pass the limit.
  Status status;
  // Whether the first gzip member's header was read whole (always true for
  // raw DEFLATE): a failure with this false means the data is not gzip.
  bool header_read = false;
};

// Appends to `out` the data of `compressed`, at most `max_output` bytes.
// Empty input decodes to nothing. Stops as soon as the output would pass
// `max_output` (so a small input that inflates to gigabytes costs no more
// than the limit) and on the first fault; `out` then holds what decoded
// before it. Never calls back into C++ from zlib.
InflateOutcome Inflate(std::string_view compressed, Compression format, size_t max_output,
                       std::string* out);

// Inflate of gzip data up to kMaxDecodedBodyBytes; its status.
Status Gunzip(std::string_view compressed, std::string* out);

// The HTTPS transport's step for a reply to a request that asked for gzip:
// a reply whose Content-Encoding is gzip (any letter case, blanks around)
// gets its body decoded and loses Content-Encoding and Content-Length. A
// body that does not decode sets `body_error` (unless one is set already)
// and keeps what decoded; one past kMaxDecodedBodyBytes is dropped whole.
void DecodeGzipReply(HttpReply* reply);

}  // namespace common::http

#endif  // COMMON_HTTP_GZIP_H_
