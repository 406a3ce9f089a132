#include "cloudapi/content_encoding.h"

#include <zlib.h>

#include <string>
#include <string_view>

#include "cloudapi/outcome.h"

namespace cloudapi {
namespace {

using common::Status;

enum class Format { kGzip, kRawDeflate };

struct Inflated {
  std::string data;
  Status header_error;  // gzip only: the stream does not start with a gzip header
  Status data_error;    // damage after the header
};

std::string ZlibMessage(const z_stream& zs, int code, const char* fallback) {
  if (zs.msg != nullptr) return zs.msg;
  if (code == Z_BUF_ERROR || code == Z_OK) return "unexpected EOF";
  return fallback;
}

// Inflates `input`. Consecutive gzip members are decoded one after another.
Inflated Inflate(std::string_view input, Format format) {
  Inflated out;
  const char* prefix = format == Format::kGzip ? "gzip: " : "flate: ";
  z_stream zs{};
  const int window_bits = format == Format::kGzip ? 16 + MAX_WBITS : -MAX_WBITS;
  if (inflateInit2(&zs, window_bits) != Z_OK) {
    out.header_error = Status::Error(kApiClientFailure, std::string(prefix) + "cannot start decoder");
    return out;
  }
  gz_header header{};
  if (format == Format::kGzip) inflateGetHeader(&zs, &header);

  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  bool first_member = true;
  char buffer[16384];
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int code = inflate(&zs, Z_NO_FLUSH);
    out.data.append(buffer, sizeof buffer - zs.avail_out);
    if (code == Z_STREAM_END) {
      if (format == Format::kGzip && zs.avail_in > 0) {
        // Another gzip member follows.
        first_member = false;
        inflateReset(&zs);
        header = gz_header{};
        inflateGetHeader(&zs, &header);
        continue;
      }
      break;
    }
    if (code == Z_OK && zs.avail_out == 0) continue;  // output buffer was full
    if (code == Z_OK && zs.avail_in > 0) continue;
    // Out of input before the end of the stream, or damaged data.
    const std::string message = std::string(prefix) + ZlibMessage(zs, code, "corrupt input");
    if (format == Format::kGzip && first_member && header.done != 1) {
      out.header_error = Status::Error(kApiClientFailure, message);
    } else {
      out.data_error = Status::Error(kApiClientFailure, message);
    }
    break;
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

Status UndoContentEncoding(common::http::HttpReply* reply) {
  const std::string encoding = reply->headers.Get("Content-Encoding").value_or("");
  if (encoding.empty()) return Status();
  Format format;
  if (encoding == "gzip") {
    format = Format::kGzip;
  } else if (encoding == "deflate") {
    format = Format::kRawDeflate;
  } else {
    return Status::Error(kApiClientFailure, "Content-Encoding not support: " + encoding);
  }
  Inflated inflated = Inflate(reply->body, format);
  if (!inflated.header_error.ok()) return inflated.header_error;
  reply->headers.Remove("Content-Encoding");
  reply->body = std::move(inflated.data);
  if (!inflated.data_error.ok() && reply->body_error.ok()) reply->body_error = inflated.data_error;
  return Status();
}

}  // namespace cloudapi
