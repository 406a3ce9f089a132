/*
 * Swaps an encoded reply body for its decoded form; an unreadable start is an error, while later
 * damage leaves a partial body.
 */
#include "common/http/content_coding.h"

#include <string>

#include "common/http/gzip.h"

namespace common::http {

Status UndoContentCoding(HttpReply* reply) {
  const std::string encoding = reply->headers.Get("Content-Encoding").value_or("");
  if (encoding.empty()) return Status();
  Compression format;
  if (encoding == "gzip") {
    format = Compression::kGzip;
  } else if (encoding == "deflate") {
    format = Compression::kRawDeflate;
  } else {
    return Status::Error(kContentCodingError, "Content-Encoding not support: " + encoding);
  }
  std::string decoded;
  InflateOutcome inflated = Inflate(reply->body, format, kMaxDecodedBodyBytes, &decoded);
  if (!inflated.status.ok() && !inflated.header_read) {
    return Status::Error(kContentCodingError, inflated.status.message());
  }
  // The header goes together with the encoded body, so a second call finds no coding and returns
  // at once instead of inflating plain bytes.
  reply->headers.Remove("Content-Encoding");
  reply->body = std::move(decoded);
  if (!inflated.status.ok() && reply->body_error.ok()) {
    reply->body_error = Status::Error(kContentCodingError, inflated.status.message());
  }
  return Status();
}

}  // namespace common::http
