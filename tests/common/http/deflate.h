// Compressing test bodies, for the tests of the decoding side.
#ifndef TESTS_COMMON_HTTP_DEFLATE_H_
#define TESTS_COMMON_HTTP_DEFLATE_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "common/http/gzip.h"

namespace http_testing {

// `data` compressed (zlib's best compression) as one gzip member or as a raw
// DEFLATE stream. Fails the calling test when zlib does.
inline std::string Deflate(std::string_view data,
                           common::http::Compression format = common::http::Compression::kGzip) {
  const int window_bits = format == common::http::Compression::kGzip ? 16 + MAX_WBITS : -MAX_WBITS;
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace http_testing

#endif  // TESTS_COMMON_HTTP_DEFLATE_H_
