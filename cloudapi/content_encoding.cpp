/*
 * Decodes a compressed reply body in place, so that later readers see plain bytes and no
 * Content-Encoding header. Failures split in two: those that leave the reply untouched are
 * returned, while damage found after the compressed header is recorded in the reply itself and the
 * call still returns ok.
 */
#include "cloudapi/content_encoding.h"

#include <string>

#include "cloudapi/api_error.h"
#include "common/http/gzip.h"

namespace cloudapi {

using common::Status;

Status UndoContentEncoding(common::http::HttpReply* reply) {
  const std::string encoding = reply->headers.Get("Content-Encoding").value_or("");
  if (encoding.empty()) return Status();
  common::http::Compression format;
  if (encoding == "gzip") {
    format = common::http::Compression::kGzip;
  } else if (encoding == "deflate") {
    format = common::http::Compression::kRawDeflate;
  } else {
    return Status::Error(kApiClientFailure, "Content-Encoding not support: " + encoding);
  }
  std::string decoded;
  common::http::InflateOutcome inflated =
      common::http::Inflate(reply->body, format, common::http::kMaxDecodedBodyBytes, &decoded);
  // Nothing was decoded yet, so the reply keeps its header and body as received.
  if (!inflated.status.ok() && !inflated.header_read) {
    return Status::Error(kApiClientFailure, inflated.status.message());
  }
  reply->headers.Remove("Content-Encoding");
  reply->body = std::move(decoded);
  // An earlier read failure is the first cause, so it is not overwritten.
  if (!inflated.status.ok() && reply->body_error.ok()) {
    reply->body_error = Status::Error(kApiClientFailure, inflated.status.message());
  }
  return Status();
}

}  // namespace cloudapi
