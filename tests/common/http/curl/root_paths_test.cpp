/*
 * Checks how the certificate roots to trust are found on a host and combined with roots named in
 * the settings. Scratch folders imitate the file layouts of several Linux families, and the search
 * runs below such a folder instead of the real root. A hashed folder is preferred, with a bundle
 * kept as a fallback; without a usable folder the bundle is used directly. Further tests pin down
 * what counts as a usable folder or file, and how named roots change the result.
 */
#include "common/http/curl/root_paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/http/curl/scratch_folder.h"

namespace common::http {
namespace {

namespace fs = std::filesystem;

using rule_testing::kScratchPem;
using rule_testing::ScratchFolder;

// A scratch folder that stands for a host image's root file system; paths
// in it are absolute paths in the image.
class FakeImage : public ScratchFolder {
 public:
  FakeImage() : ScratchFolder("root-paths") {}

  // A bundle of `count` certificates at `path`.
  void Bundle(const std::string& path, int count) {
    // A count of zero still writes the file, which gives an empty bundle that the search has to
    // pass over.
    std::string text;
    for (int i = 0; i < count; ++i) text += kScratchPem;
    Write(path, text);
  }
  // A hashed folder at `path` with `count` certificate links.
  void HashedFolder(const std::string& path, int count) {
    // Made explicitly so that the folder exists even with a count of zero.
    ScratchFolder::Folder(path);
    for (int i = 0; i < count; ++i) {
      char name[16];
      // Gives eight hex digits and ".0", counting up from a0b1c2d0: the second link is a0b1c2d1.0.
      // With its end mark a name takes 11 of the 16 bytes.
      std::snprintf(name, sizeof name, "%08x.0", 0xa0b1c2d0 + i);
      Write(path + "/" + name, kScratchPem);
    }
  }
};

TEST(RootPathsTest, FindsEachImageFamilyAndPrefersItsFolderHoldingBackItsBundle) {
  struct Layout {
    const char* name;
    std::vector<std::pair<const char*, int>> bundles;
    std::vector<std::pair<const char*, int>> folders;
    RootPaths expected;  // paths relative to the image's root
  };
  // The third path is filled only when both a folder and a bundle are found; a bundle on its own
  // moves to the first. Where two bundles exist, as in the RHEL 9 row, the order of the search
  // decides and the one under tls/certs wins. The counts matter only as zero or more: one link is
  // enough for a folder to be chosen.
  const Layout layouts[] = {
      {"Debian, in step",
       {{"/etc/ssl/certs/ca-certificates.crt", 3}},
       {{"/etc/ssl/certs", 3}},
       {"", "/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt"}},
      // Out of step: the bundle is added once a handshake finds no issuer
      // (the transport's tests), not by counting at start.
      {"Debian, folder behind its bundle",
       {{"/etc/ssl/certs/ca-certificates.crt", 3}},
       {{"/etc/ssl/certs", 1}},
       {"", "/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt"}},
      {"hashed files only", {}, {{"/etc/ssl/certs", 2}}, {"", "/etc/ssl/certs", ""}},
      {"RHEL 7",
       {{"/etc/pki/tls/certs/ca-bundle.crt", 3}},
       {},
       {"/etc/pki/tls/certs/ca-bundle.crt", "", ""}},
      {"RHEL 9",
       {{"/etc/pki/tls/certs/ca-bundle.crt", 3},
        {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", 3}},
       {{"/etc/pki/ca-trust/extracted/pem/directory-hash", 3}},
       {"", "/etc/pki/ca-trust/extracted/pem/directory-hash", "/etc/pki/tls/certs/ca-bundle.crt"}},
      {"RHEL, extracted bundle only",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", 2}},
       {},
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "", ""}},
      {"SUSE",
       {{"/etc/ssl/ca-bundle.pem", 3}},
       {{"/var/lib/ca-certificates/openssl", 4}},
       {"", "/var/lib/ca-certificates/openssl", "/etc/ssl/ca-bundle.pem"}},
      {"SUSE, bundle under /var",
       {{"/var/lib/ca-certificates/ca-bundle.pem", 1}},
       {},
       {"/var/lib/ca-certificates/ca-bundle.pem", "", ""}},
      {"Alpine", {{"/etc/ssl/cert.pem", 2}}, {}, {"/etc/ssl/cert.pem", "", ""}},
      {"empty bundle, folder without links",
       {{"/etc/ssl/certs/ca-certificates.crt", 0}},
       {{"/etc/ssl/certs", 0}},
       {"", "", ""}},
      {"nothing at all", {}, {}, {"", "", ""}},
  };
  for (const Layout& layout : layouts) {
    // A new image for each layout, since files left from an earlier one would be found as well.
    FakeImage image;
    for (const auto& [path, count] : layout.bundles) image.Bundle(path, count);
    for (const auto& [path, count] : layout.folders) image.HashedFolder(path, count);
    auto in_image = [&](const std::string& path) {
      // An empty path means "none" and must stay empty; prefixed, it would turn into the image's
      // root folder.
      return path.empty() ? path : image.root() + path;
    };
    RootPaths expected{in_image(layout.expected.bundle), in_image(layout.expected.folders),
                       in_image(layout.expected.fallback_bundle)};
    RootPaths found = FindSystemRootPaths(image.root());
    EXPECT_EQ(found.bundle, expected.bundle) << layout.name;
    EXPECT_EQ(found.folders, expected.folders) << layout.name;
    EXPECT_EQ(found.fallback_bundle, expected.fallback_bundle) << layout.name;
    EXPECT_EQ(found.empty(), layout.expected.empty()) << layout.name;
  }
}

TEST(RootPathsTest, FallbackAddsTheBundleToTheFolders) {
  RootPaths folder_only{"", "/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt"};
  RootPaths both{"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs", ""};
  // The held-back bundle moves into first place and its old slot is cleared, so a second call
  // finds nothing to move and changes nothing.
  EXPECT_EQ(folder_only.WithFallback(), both);
  EXPECT_EQ(both.WithFallback(), both);
}

TEST(RootPathsTest, FolderCountsOnlyHashedCertificateLinksAndBundleOnlyANonEmptyFile) {
  FakeImage image;
  // Each name misses the pattern of eight lower-case hex digits, a dot and a decimal number in one
  // way: a letter before the number, capitals, seven digits, no number, a trailing letter, or a
  // hyphen for the dot. They share one folder because none of them may count.
  for (const char* name : {"a0b1c2d0.r0", "ca-certificates.crt", "A0B1C2D0.0", "a0b1c2d.0",
                           "a0b1c2d0.", "a0b1c2d0.0x", "a0b1c2d0-0"}) {
    image.Write(std::string("/certs/") + name, "x");
  }
  EXPECT_FALSE(HasHashedCertificate(image.root() + "/certs"));
  for (const char* name : {"a0b1c2d0.1", "ffffffff.12"}) {
    // Each good name gets a folder of its own, so that it has to be accepted by itself.
    FakeImage linked;
    linked.Write(std::string("/certs/") + name, "x");
    EXPECT_TRUE(HasHashedCertificate(linked.root() + "/certs")) << name;
  }
  EXPECT_FALSE(HasHashedCertificate(image.root() + "/missing"));
  // A path that is a file, not a folder, gives false just like a missing one.
  EXPECT_FALSE(HasHashedCertificate(image.root() + "/certs/ca-certificates.crt"));

  image.Write("/empty.pem", "");
  EXPECT_TRUE(IsNonEmptyFile(image.root() + "/certs/ca-certificates.crt"));
  EXPECT_FALSE(IsNonEmptyFile(image.root() + "/empty.pem"));
  EXPECT_FALSE(IsNonEmptyFile(image.root() + "/missing.pem"));
  EXPECT_FALSE(IsNonEmptyFile(image.root() + "/certs"));
}

TEST(RootPathsTest, NamedRootsTakePrecedenceOverTheSystemsRoots) {
  // Searches the machine that runs the test, so the expectations below are built from this result
  // and hold whether or not the machine has roots.
  const RootPaths system = FindSystemRootPaths();
  // A named file replaces the system's roots altogether: neither their folders nor their fallback
  // bundle appear in the result.
  EXPECT_EQ(RootPathsFor({"/tmp/emulator-root.pem", ""}),
            (RootPaths{"/tmp/emulator-root.pem", "", ""}));
  EXPECT_EQ(RootPathsFor({"/tmp/emulator-root.pem", "/tmp/corporate"}),
            (RootPaths{"/tmp/emulator-root.pem", "/tmp/corporate", ""}));

  // Without a file the folder is trusted besides the system's roots.
  RootPaths expected = system;
  // The named folder goes in front, joined with a colon as in "/tmp/corporate:/etc/ssl/certs".
  // With no system folder the colon is left out, so no empty element arises. The system's bundle
  // and fallback stay as they were found.
  expected.folders = system.folders.empty() ? "/tmp/corporate" : "/tmp/corporate:" + system.folders;
  EXPECT_EQ(RootPathsFor({"", "/tmp/corporate"}), expected);

  EXPECT_EQ(RootPathsFor({"", ""}), system);
}

}  // namespace
}  // namespace common::http
