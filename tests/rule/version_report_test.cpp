// --version names each bundled library with the version that library reports
// at run time; in this build, the run-time library is the one whose headers
// it was compiled with, so each entry must match its header's version (a
// swapped or mislabelled entry shows up here).
#include "rule/version_report.h"

#include <ares_version.h>
#include <curl/curlver.h>
#include <expat.h>
#include <gnu/libc-version.h>
#include <nghttp2/nghttp2ver.h>
#include <openssl/opensslv.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace rule {
namespace {

std::string Dotted(int major, int minor, int micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

TEST(VersionReportTest, EachLibraryReportsTheVersionOfItsHeaders) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"glibc", std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__)},
      {"openssl", OPENSSL_FULL_VERSION_STR},
      {"curl", LIBCURL_VERSION},
      {"c-ares", ARES_VERSION_STR},
      {"nghttp2", NGHTTP2_VERSION},
      {"zlib", ZLIB_VERSION},
      {"expat", Dotted(XML_MAJOR_VERSION, XML_MINOR_VERSION, XML_MICRO_VERSION)},
  };
  std::vector<std::pair<std::string, std::string>> reported;
  for (const ComponentVersion& component : RuntimeComponentVersions()) {
    reported.emplace_back(component.name, component.version);
  }
  EXPECT_EQ(reported, expected);
}

TEST(VersionReportTest, PrintsVersionCommitAndOneLinePerComponent) {
  EXPECT_EQ(VersionReport("1.0.0", "0123abcd", {{"zlib", "1.2.13"}, {"expat", "2.5.0"}}),
            "bucket-encryption-rule 1.0.0\n"
            "commit 0123abcd\n"
            "zlib 1.2.13\n"
            "expat 2.5.0\n");
}

// --version exits 1 when its report cannot be written whole: the write is
// checked through the flush, where a buffered stream first meets a full disk.
TEST(VersionReportTest, WritingWhollyFailsOnAFullDeviceAndSucceedsOnAFile) {
  const std::string report = VersionReport("1.0.0", "0123abcd", RuntimeComponentVersions());
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(WriteWholly(full, report));
  std::fclose(full);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(WriteWholly(file, report));
  std::rewind(file);
  std::string read(report.size() + 1, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), file));
  EXPECT_EQ(read, report);
  std::fclose(file);
}

}  // namespace
}  // namespace rule
