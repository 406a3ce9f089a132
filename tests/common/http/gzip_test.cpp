#include <gtest/gtest.h>

#include "common/http/gzip.h"
#include "tests/common/http/deflate.h"

namespace common::http {
namespace {

using http_testing::Deflate;

TEST(GunzipTest, DecodesOneOrSeveralMembers) {
  std::string text(100000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string out;
  ASSERT_TRUE(Gunzip(Deflate(text), &out).ok());
  EXPECT_EQ(out, text);

  out.clear();
  ASSERT_TRUE(Gunzip(Deflate("first,") + Deflate("second"), &out).ok());
  EXPECT_EQ(out, "first,second");

  out.clear();
  EXPECT_TRUE(Gunzip("", &out).ok());
  EXPECT_EQ(out, "");
}

TEST(GunzipTest, ReportsBadInputAndKeepsWhatDecoded) {
  std::string text(50000, 'q');
  std::string packed = Deflate(text);
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"plain text, not gzip", "gzip: incorrect header check"},
      {packed.substr(0, packed.size() - 4), "gzip: unexpected EOF"},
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

// A bomb: 64 MiB of zeros packs into about 64 kB; decoding stops at the limit
// instead of producing all of it.
TEST(InflateTest, StopsAtTheOutputLimit) {
  const std::string zeros(64 << 20, '\0');
  for (Compression format : {Compression::kGzip, Compression::kRawDeflate}) {
    const std::string packed = Deflate(zeros, format);
    ASSERT_LT(packed.size(), 128u << 10);
    std::string out;
    InflateOutcome outcome = Inflate(packed, format, 1 << 20, &out);
    EXPECT_EQ(outcome.status.kind(), kReplyTooLarge);
    EXPECT_EQ(outcome.status.message(),
              std::string(format == Compression::kGzip ? "gzip: " : "flate: ") +
                  "decoded body larger than 1048576 bytes");
    EXPECT_TRUE(outcome.header_read);
    EXPECT_EQ(out.size(), 1u << 20);
    EXPECT_LE(out.capacity(), 4u << 20);

    // Exactly at the limit is fine.
    out.clear();
    EXPECT_TRUE(Inflate(packed, format, zeros.size(), &out).status.ok());
    EXPECT_EQ(out.size(), zeros.size());
  }
  std::string out;
  EXPECT_EQ(Gunzip(Deflate(std::string(kMaxDecodedBodyBytes + 1, 'a')), &out).kind(),
            kReplyTooLarge);
}

TEST(InflateTest, TellsABadHeaderFromLaterDamage) {
  std::string out;
  InflateOutcome outcome = Inflate("not gzip at all", Compression::kGzip, 1 << 20, &out);
  EXPECT_EQ(outcome.status.message(), "gzip: incorrect header check");
  EXPECT_FALSE(outcome.header_read);

  const std::string packed = Deflate(std::string(5000, 'z'));
  outcome = Inflate(packed.substr(0, 20), Compression::kGzip, 1 << 20, &out);
  EXPECT_EQ(outcome.status.message(), "gzip: unexpected EOF");
  EXPECT_TRUE(outcome.header_read);
}

}  // namespace
}  // namespace common::http
