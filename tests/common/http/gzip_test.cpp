#include <gtest/gtest.h>
#include <zlib.h>

#include "common/http/gzip.h"

namespace common::http {
namespace {

std::string Compress(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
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

TEST(GunzipTest, DecodesOneOrSeveralMembers) {
  std::string text(100000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string out;
  ASSERT_TRUE(Gunzip(Compress(text), &out).ok());
  EXPECT_EQ(out, text);

  out.clear();
  ASSERT_TRUE(Gunzip(Compress("first,") + Compress("second"), &out).ok());
  EXPECT_EQ(out, "first,second");

  out.clear();
  EXPECT_TRUE(Gunzip("", &out).ok());
  EXPECT_EQ(out, "");
}

TEST(GunzipTest, ReportsBadInputAndKeepsWhatDecoded) {
  std::string text(50000, 'q');
  std::string packed = Compress(text);
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"plain text, not gzip", "gzip: incorrect header check"},
      {packed.substr(0, packed.size() - 4), "unexpected EOF"},
      {packed.substr(0, packed.size() - 8) + "\x01\x02\x03\x04" + packed.substr(packed.size() - 4),
       "gzip: incorrect data check"},
      {packed + "trailing garbage", "gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = Gunzip(c.input, &out);
    ASSERT_FALSE(status.ok()) << c.message;
    EXPECT_EQ(status.kind(), kGzipError);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(out, text.substr(0, out.size()));  // only a correct prefix
  }
}

}  // namespace
}  // namespace common::http
