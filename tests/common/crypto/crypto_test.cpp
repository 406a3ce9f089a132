#include "common/crypto/crypto.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace common::crypto {
namespace {

// Expected values computed with `openssl dgst` while writing the test.
TEST(CryptoTest, KnownDigestsAndMacs) {
  EXPECT_EQ(HexLower(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexLower(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexLower(HmacSha1("key", "The quick brown fox jumps over the lazy dog")),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
  EXPECT_EQ(HexLower(HmacSha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

// The object store's Content-MD5: Base64 of the body's MD5 digest. Values
// from `openssl dgst -md5 -binary | base64`.
TEST(CryptoTest, Md5AndBase64) {
  EXPECT_EQ(HexLower(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Base64(Md5("abc")), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64(std::string("\xfb\xff", 2)), "+/8=");
}

// Empty keys and keys longer than the digest's block go through other
// branches of HMAC. Values from Python's hmac module and `openssl dgst`.
TEST(CryptoTest, MacsWithEmptyAndLongKeys) {
  EXPECT_EQ(HexLower(HmacSha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(HexLower(HmacSha1(std::string_view(), "abc")),
            "9b4a918f398d74d3e367970aba3cbe54e4d2b5d9");
  EXPECT_EQ(HexLower(HmacSha256(std::string(131, '\xaa'),
                                "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(HexLower(HmacSha1(std::string(100, '\xaa'), "x")),
            "053e1ce1c5489a97102cd7bcb1a311e347aaa2ae");
}

// The signers run on several threads at once and share the fetched
// algorithms.
TEST(CryptoTest, MacsAgreeAcrossThreads) {
  const std::string expected = HmacSha256("key", "data");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (HmacSha256("key", "data") != expected || HmacSha1("k", "d").size() != 20) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CryptoTest, HexAndRandom) {
  EXPECT_EQ(HexUpper(std::string("\x00\xab\xff", 3)), "00ABFF");
  EXPECT_EQ(RandomBytes(16).size(), 16u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace common::crypto
