/*
 * Decodes gzip and raw DEFLATE bodies through zlib while capping the output. Inflate does the
 * work: it drains the stream in 16 KiB pieces into the caller's string, and its Inflater releases
 * the zlib state on every return. Gunzip fixes the format and the cap. DecodeGzipReply uses it to
 * rewrite a reply in place, body and headers together.
 */
#include "common/http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "common/ascii.h"
#include "common/http/message.h"

namespace common::http {
namespace {

// Owns a zlib inflate stream.
class Inflater {
 public:
  // The window bits choose the framing: 16 + 15 = 31 takes gzip only, -15 takes DEFLATE without
  // header or checksum.
  explicit Inflater(Compression format) {
    const int window_bits = format == Compression::kGzip ? 16 + MAX_WBITS : -MAX_WBITS;
    ok_ = inflateInit2(&stream_, window_bits) == Z_OK;
    if (ok_ && format == Compression::kGzip) inflateGetHeader(&stream_, &header_);
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  // zlib holds a pointer to header_, and a copy would end the same stream twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }
  bool header_done() const { return header_.done == 1; }

 private:
  z_stream stream_{};
  gz_header header_{};
  bool ok_ = false;
};

}  // namespace

InflateOutcome Inflate(std::string_view compressed, Compression format, size_t max_output,
                       std::string* out) {
  const std::string prefix = format == Compression::kGzip ? "gzip: " : "flate: ";
  InflateOutcome outcome;
  outcome.header_read = format == Compression::kRawDeflate;
  auto fail = [&](const char* kind, const std::string& what) {
    outcome.status = Status::Error(kind, prefix + what);
    return outcome;
  };
  // zlib would report empty input as cut short; here it is a good, empty body.
  if (compressed.empty()) {
    outcome.header_read = true;
    return outcome;
  }
  // avail_in is an unsigned int, so the cast below would truncate a larger size.
  if (compressed.size() > 0xffffffffu) return fail(kGzipError, "body too large");
  Inflater inflater(format);
  if (!inflater.ok()) return fail(kGzipError, "cannot start the decoder");
  z_stream& stream = inflater.stream();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  const size_t start_size = out->size();
  char buffer[16384];
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (format == Compression::kGzip && inflater.header_done()) outcome.header_read = true;
    const size_t produced = sizeof(buffer) - stream.avail_out;
    // Counts only what this call appended. With a limit of 20000, a first piece of 16384 leaves
    // room for 3616; a second full piece adds those and fails. Output of exactly the limit passes.
    const size_t room = max_output - std::min(max_output, out->size() - start_size);
    if (produced > room) {
      out->append(buffer, room);
      return fail(kReplyTooLarge,
                  "decoded body larger than " + std::to_string(max_output) + " bytes");
    }
    out->append(buffer, produced);
    if (rc == Z_STREAM_END) {
      // Raw DEFLATE ignores input left over; for gzip it must be another member, so trailing junk
      // fails.
      if (stream.avail_in == 0 || format == Compression::kRawDeflate) return outcome;
      // Another gzip member follows; its header is checked like the first.
      if (inflateReset(&stream) != Z_OK) return fail(kGzipError, "cannot restart the decoder");
      continue;
    }
    if (rc == Z_OK) continue;
    // No progress with the input used up means the stream never reached its end marker.
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) return fail(kGzipError, "unexpected EOF");
    return fail(kGzipError, stream.msg != nullptr ? stream.msg : "invalid data");
  }
}

Status Gunzip(std::string_view compressed, std::string* out) {
  return Inflate(compressed, Compression::kGzip, kMaxDecodedBodyBytes, out).status;
}

void DecodeGzipReply(HttpReply* reply) {
  std::optional<std::string> encoding = reply->headers.Get("Content-Encoding");
  if (!encoding) return;
  if (!EqualsIgnoringAsciiCase(common::Trim(*encoding), "gzip")) return;
  std::string decoded;
  Status status = Gunzip(reply->body, &decoded);
  // What a bomb decoded up to the limit is of no use to anyone.
  if (status.kind() == kReplyTooLarge) decoded = std::string();
  reply->body = std::move(decoded);
  // Both described the compressed bytes, so they go even when decoding failed.
  reply->headers.Remove("Content-Encoding");
  reply->headers.Remove("Content-Length");
  // A transfer that already broke off explains the bad gzip better.
  if (!status.ok() && reply->body_error.ok()) reply->body_error = status;
}

}  // namespace common::http
