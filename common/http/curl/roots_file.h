// Opening the files that hold trusted roots without trusting what their
// paths name. The paths come from the environment, which an invocation may
// set: SSL_CERT_FILE may name a FIFO, a terminal, /dev/stdin or
// /proc/self/fd/1, whose reading never ends, or a file of gigabytes, and so
// may the entries of a folder that SSL_CERT_DIR names. Only a regular file of
// at most kMaxRootsFileBytes is read as a bundle or a hashed folder's entry,
// and only a directory is used as a hashed folder; the type is checked on the
// opened descriptor (opened without blocking), so what is checked is what is
// read.
//
// A bundle or folder is known by its identity (device, inode, size and
// modification time): the same file under any spelling of its path is one,
// and a file changed in place is another, so that the shares built on them
// (roots_share.h) are shared by spellings and reloaded on change.
#ifndef COMMON_HTTP_CURL_ROOTS_FILE_H_
#define COMMON_HTTP_CURL_ROOTS_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http/curl/root_paths.h"
#include "common/status.h"

namespace common::http {

// The largest bundle read, in bytes: some 40 times a system's bundle of all
// public roots.
inline constexpr size_t kMaxRootsFileBytes = size_t{8} << 20;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;

  // One line of text that tells identities apart.
  std::string Text() const;
  bool operator==(const FileIdentity&) const = default;
};

// A regular file of roots, open for reading; closed on destruction.
class RootsFile {
 public:
  // Opens `path` read-only without blocking and keeps it only when the opened
  // descriptor is a regular file of at most kMaxRootsFileBytes (special files
  // are refused before they are opened, where the path shows them). Fails
  // with kNetworkError "error setting certificate file: PATH: <why>".
  static Result<RootsFile> Open(const std::string& path);
  // As Open, but nullopt when nothing is at `path` (no such file, or a
  // symbolic link to nothing), where Open fails: how the numbered entries
  // of a hashed folder end (hashed_folder_lookup.h).
  static Result<std::optional<RootsFile>> OpenIfPresent(const std::string& path);

  RootsFile(RootsFile&& other) noexcept;
  RootsFile& operator=(RootsFile&& other) noexcept;
  RootsFile(const RootsFile&) = delete;
  RootsFile& operator=(const RootsFile&) = delete;
  ~RootsFile();

  const std::string& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }

  // The file's whole contents, read from the descriptor from its start. Fails
  // with kNetworkError (naming the path) when reading fails or the file has
  // grown past kMaxRootsFileBytes since it was opened.
  Result<std::string> Read() const;

 private:
  RootsFile(int fd, std::string path, FileIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}
  int fd_ = -1;
  std::string path_;
  FileIdentity identity_;
};

// The identity of the hashed folder `path`, checked to be a directory on a
// descriptor opened without blocking (and closed again: the folder is read
// per issuer during handshakes). nullopt when nothing is at `path`: such a
// folder adds no root and is left out, as OpenSSL leaves it out. Fails with
// kNetworkError "error setting certificate path: PATH: <why>" when something
// other than a directory is there or it cannot be opened.
Result<std::optional<FileIdentity>> CheckRootsFolder(const std::string& path);

// Root paths (root_paths.h) ready to load: the bundle open, the
// folders checked.
struct OpenedRoots {
  std::optional<RootsFile> bundle;
  // The ':'-separated folders that exist, in their order.
  std::vector<std::string> folders;
  // The identities of the bundle and the folders: equal for roots held in the
  // same files, however their paths are spelt.
  std::string identity;
};

// Opens the bundle of `roots` and checks its folders (the fallback bundle is
// not part of them). Fails as RootsFile::Open and CheckRootsFolder do.
Result<OpenedRoots> OpenRoots(const RootPaths& roots);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_ROOTS_FILE_H_
