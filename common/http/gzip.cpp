#include "common/http/gzip.h"

#include <zlib.h>

namespace common::http {
namespace {

// Owns a zlib stream set up for gzip framing.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

Status Failure(std::string message) { return Status::Error(kGzipError, std::move(message)); }

}  // namespace

Status Gunzip(std::string_view compressed, std::string* out) {
  if (compressed.empty()) return Status();
  if (compressed.size() > 0xffffffffu) return Failure("gzip: body too large");
  Inflater inflater;
  if (!inflater.ok()) return Failure("gzip: cannot start the decoder");
  z_stream& stream = inflater.stream();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  char buffer[16384];
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    int rc = inflate(&stream, Z_NO_FLUSH);
    out->append(buffer, sizeof(buffer) - stream.avail_out);
    if (rc == Z_STREAM_END) {
      if (stream.avail_in == 0) return Status();
      // Another member follows; its header is checked like the first.
      if (inflateReset(&stream) != Z_OK) return Failure("gzip: cannot restart the decoder");
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) return Failure("unexpected EOF");
    return Failure(std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : "invalid data"));
  }
}

}  // namespace common::http
