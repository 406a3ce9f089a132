/*
 * Checks on real files how paths to root certificates are opened, read and told apart. Each test
 * builds its own scratch folder with a bundle, a folder and a FIFO, then adds the links, copies or
 * oversized files it needs. The tests go from single files, through folders, to OpenRoots, which
 * takes a bundle, a colon-separated list of folders and a fallback bundle and yields an identity
 * string. Error texts are compared whole, so their wording is part of the behaviour under test.
 */
#include "common/http/curl/roots_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/http/transport.h"
#include "tests/common/http/curl/scratch_folder.h"

namespace common::http {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPem = rule_testing::kScratchPem;

// A scratch folder holding a bundle, a hashed folder and a FIFO.
class Scratch : public rule_testing::ScratchFolder {
 public:
  // The base class makes the folder before this body runs, so Write and Folder already have a root
  // to work under. With no writer at its other end, a plain blocking open of the FIFO for reading
  // would hang a test rather than fail it.
  Scratch() : ScratchFolder("roots-file") {
    Write("bundle.pem", kPem);
    Folder("certs");
    ::mkfifo(Path("roots.fifo").c_str(), 0600);
  }
};

TEST(RootsFileTest, OpensOnlyRegularFilesOfBoundedSize) {
  Scratch scratch;
  // Sized stretches an empty file, so both files hold only zero bytes. That the one at the cap
  // still opens shows that Open does not ask for PEM text.
  const std::string at_cap = scratch.Sized("at-cap.pem", kMaxRootsFileBytes);
  const std::string past_cap = scratch.Sized("past-cap.pem", kMaxRootsFileBytes + 1);
  struct Case {
    std::string path;
    std::string why;  // empty: opened
  };
  // The cap is spelled out in the expected text: 8388608 is 8 * 1024 * 1024, so a change of
  // kMaxRootsFileBytes has to be followed here.
  const Case cases[] = {
      {scratch.Path("bundle.pem"), ""},
      {scratch.Path("certs/../bundle.pem"), ""},
      {at_cap, ""},
      {past_cap, "larger than 8388608 bytes"},
      // Opening or reading these would block or never end.
      {scratch.Path("roots.fifo"), "not a regular file but a FIFO"},
      {"/dev/zero", "not a regular file but a character device"},
      {"/dev/null", "not a regular file but a character device"},
      {scratch.Path("certs"), "not a regular file but a directory"},
      {scratch.Path("missing.pem"), "No such file or directory"},
      {scratch.Path("bundle.pem/x"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<RootsFile> file = RootsFile::Open(c.path);
    if (c.why.empty()) {
      ASSERT_TRUE(file.ok()) << file.status().message();
      // The path is kept as the caller spelled it: "certs/../bundle.pem" is not shortened to
      // "bundle.pem".
      EXPECT_EQ(file->path(), c.path);
      continue;
    }
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.status().kind(), kNetworkError);
    EXPECT_EQ(file.status().message(), "error setting certificate file: " + c.path + ": " + c.why);
  }
}

TEST(RootsFileTest, OpenIfPresentFindsNothingWhereNothingIs) {
  Scratch scratch;
  // The link itself exists but its target does not, so following it gives the same "no such file"
  // as a plain missing name.
  ASSERT_EQ(::symlink(scratch.Path("missing.pem").c_str(), scratch.Path("dangling.pem").c_str()),
            0);
  for (const std::string& nothing : {scratch.Path("missing.pem"), scratch.Path("dangling.pem")}) {
    // Two layers to tell apart: the Result fails on an error, while an empty optional inside a
    // good Result means that nothing was there.
    Result<std::optional<RootsFile>> file = RootsFile::OpenIfPresent(nothing);
    ASSERT_TRUE(file.ok()) << file.status().message();
    EXPECT_FALSE(file->has_value()) << nothing;
  }
  Result<std::optional<RootsFile>> bundle = RootsFile::OpenIfPresent(scratch.Path("bundle.pem"));
  ASSERT_TRUE(bundle.ok());
  ASSERT_TRUE(bundle->has_value());
  EXPECT_EQ((*bundle)->path(), scratch.Path("bundle.pem"));
  // Anything else fails as Open fails.
  const std::string fifo = scratch.Path("roots.fifo");
  Result<std::optional<RootsFile>> refused = RootsFile::OpenIfPresent(fifo);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "error setting certificate file: " + fifo + ": not a regular file but a FIFO");
}

TEST(RootsFileTest, ReadsTheOpenedFileNotWhatThePathNamesLater) {
  Scratch scratch;
  const std::string path = scratch.Path("bundle.pem");
  Result<RootsFile> file = RootsFile::Open(path);
  ASSERT_TRUE(file.ok());
  // The path now names a FIFO: the open file is still the bundle.
  fs::rename(path, scratch.Path("moved.pem"));
  // A Read that opened the path again would now meet the FIFO, and would block or be refused
  // instead of returning the bundle's text.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Result<std::string> text = file->Read();
  ASSERT_TRUE(text.ok()) << text.status().message();
  EXPECT_EQ(*text, kPem);

  // A file that grew past the cap after it was opened is refused as it is read.
  const std::string growing = scratch.Write("growing.pem", kPem);
  // The file is still small here, so the size check of Open passes; only a second check while
  // reading can catch the growth below.
  Result<RootsFile> grown = RootsFile::Open(growing);
  ASSERT_TRUE(grown.ok());
  fs::resize_file(growing, kMaxRootsFileBytes + 1);
  Result<std::string> too_much = grown->Read();
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(too_much.status().message(),
            "error setting certificate file: " + growing + ": larger than 8388608 bytes");
}

TEST(RootsFileTest, FoldersMustBeDirectoriesAndMissingOnesAreLeftOut) {
  Scratch scratch;
  Result<std::optional<FileIdentity>> folder = CheckRootsFolder(scratch.Path("certs"));
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->has_value());
  Result<std::optional<FileIdentity>> missing = CheckRootsFolder(scratch.Path("missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  struct Case {
    std::string path;
    std::string why;
  };
  // The regular file matters here: what is right for a bundle is wrong for a folder, and the
  // message names the kind found.
  const Case cases[] = {
      {scratch.Path("roots.fifo"), "not a directory but a FIFO"},
      {scratch.Path("bundle.pem"), "not a directory but a regular file"},
      {"/dev/null", "not a directory but a character device"},
  };
  for (const Case& c : cases) {
    Result<std::optional<FileIdentity>> refused = CheckRootsFolder(c.path);
    ASSERT_FALSE(refused.ok()) << c.path;
    EXPECT_EQ(refused.status().message(),
              "error setting certificate path: " + c.path + ": " + c.why);
  }
}

TEST(RootsFileTest, IdentityIsTheFilesWhateverThePathsSpelling) {
  Scratch scratch;
  const std::string copy = scratch.Write("copy.pem", kPem);
  // A hard link is a second name for the same inode. It is made before the first identity is
  // taken, because linking updates the inode's change time.
  ASSERT_EQ(::link(scratch.Path("bundle.pem").c_str(), scratch.Path("linked.pem").c_str()), 0);
  // ASSERT macros return void and so cannot be used in a lambda with a result. A failed open is
  // recorded by EXPECT and gives an empty string.
  auto identity = [](const std::string& bundle, const std::string& folders) {
    Result<OpenedRoots> opened = OpenRoots({bundle, folders, ""});
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    return opened.ok() ? opened->identity : "";
  };
  const std::string bundle = scratch.Path("bundle.pem");
  const std::string certs = scratch.Path("certs");
  const std::string original = identity(bundle, certs);
  EXPECT_EQ(identity(scratch.Path("./bundle.pem"), certs + "/"), original);
  EXPECT_EQ(identity(scratch.Path("certs/../bundle.pem"), scratch.Path("certs/.")), original);
  EXPECT_EQ(identity(scratch.Path("linked.pem"), certs), original);
  // A missing folder adds nothing, and neither does an empty entry.
  EXPECT_EQ(identity(bundle, "::" + certs + ":" + scratch.Path("missing")), original);
  // Another file, no folder, or the same file changed: other roots.
  EXPECT_NE(identity(copy, certs), original);
  EXPECT_NE(identity(bundle, ""), original);
  // Writing truncates the file in place, so path and inode stay the same while size and content
  // change; the identity has to notice that.
  scratch.Write("bundle.pem", std::string(kPem) + kPem);
  EXPECT_NE(identity(bundle, certs), original);

  // The fallback bundle is not part of the roots; the folders keep their order.
  Result<OpenedRoots> opened = OpenRoots({"", certs + ":" + scratch.Path("missing"), bundle});
  ASSERT_TRUE(opened.ok());
  // The fallback exists on disk, yet no bundle is reported: the caller has to deal with the
  // fallback itself.
  EXPECT_FALSE(opened->bundle.has_value());
  EXPECT_EQ(opened->folders, std::vector<std::string>{certs});
  // One unusable entry fails the whole call, whether it is the bundle or a later folder; only
  // missing folders are passed over.
  EXPECT_FALSE(OpenRoots({scratch.Path("roots.fifo"), certs, ""}).ok());
  EXPECT_FALSE(OpenRoots({bundle, certs + ":" + scratch.Path("roots.fifo"), ""}).ok());
}

}  // namespace
}  // namespace common::http
