/*
 * Opens and checks the files that trusted roots come from and sums up their identities. OpenRoots
 * drives the work: the bundle goes through RootsFile::Open, a wrapper around OpenIfPresent, and
 * the listed folders go through CheckRootsFolder. A missing bundle is an error, while a missing
 * folder is skipped. Reading comes later, through RootsFile::Read, from the descriptor that was
 * checked, so replacing the path in between does not change which file is read.
 */
#include "common/http/curl/roots_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "common/http/transport.h"

namespace common::http {
namespace {

constexpr char kFileFailure[] = "error setting certificate file: ";
constexpr char kFolderFailure[] = "error setting certificate path: ";

Status Failure(const char* prefix, const std::string& path, std::string_view why) {
  return Status::Error(kNetworkError, prefix + path + ": " + std::string(why));
}

std::string ErrnoText(int error) { return std::strerror(error); }

// What a file of `mode` is, for a message saying it is not what was wanted.
const char* TypeName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown type";
}

FileIdentity IdentityOf(const struct stat& status) {
  // The seconds are widened to 64 bits before the multiplication, so it cannot overflow a 32-bit
  // time_t: 2 s and 5 ns give 2000000005.
  return {status.st_dev, status.st_ino, status.st_size,
          int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Why a file of `status` cannot be a bundle; empty when it can.
std::string BundleRefusal(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    return std::string("not a regular file but ") + TypeName(status.st_mode);
  }
  // The limit itself is accepted: 8388608 bytes pass, 8388609 do not.
  if (static_cast<uint64_t>(status.st_size) > kMaxRootsFileBytes) {
    return "larger than " + std::to_string(kMaxRootsFileBytes) + " bytes";
  }
  return "";
}

}  // namespace

std::string FileIdentity::Text() const {
  // The separators keep neighbouring numbers apart: device 1 with inode 23 starts "1:23", device
  // 12 with inode 3 starts "12:3".
  return std::to_string(device) + ":" + std::to_string(inode) + ":" + std::to_string(size) + ":" +
         std::to_string(modified_ns);
}

Result<RootsFile> RootsFile::Open(const std::string& path) {
  Result<std::optional<RootsFile>> file = OpenIfPresent(path);
  if (!file.ok()) return file.status();
  if (!file->has_value()) return Failure(kFileFailure, path, ErrnoText(ENOENT));
  return std::move(**file);
}

Result<std::optional<RootsFile>> RootsFile::OpenIfPresent(const std::string& path) {
  struct stat status;
  // A special file the path already shows is never opened: opening a FIFO
  // or a device can itself have effects.
  if (::stat(path.c_str(), &status) != 0) {
    // ENOENT alone counts as absent; a path that may not be searched, for instance, is reported as
    // a failure.
    if (errno == ENOENT) return std::optional<RootsFile>();
    return Failure(kFileFailure, path, ErrnoText(errno));
  }
  if (std::string refusal = BundleRefusal(status); !refusal.empty()) {
    return Failure(kFileFailure, path, refusal);
  }
  // The path may have been replaced since: the opened descriptor decides.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failure(kFileFailure, path, ErrnoText(errno));
  if (::fstat(fd, &status) != 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return Failure(kFileFailure, path, ErrnoText(error));
  }
  if (std::string refusal = BundleRefusal(status); !refusal.empty()) {
    ::close(fd);
    return Failure(kFileFailure, path, refusal);
  }
  // The identity comes from fstat, so it describes the file actually opened, and the RootsFile now
  // owns the descriptor.
  return std::optional<RootsFile>(RootsFile(fd, path, IdentityOf(status)));
}

// The source is left with -1, which its destructor skips, so the descriptor has one owner and is
// closed once.
RootsFile::RootsFile(RootsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      identity_(other.identity_) {}

RootsFile& RootsFile::operator=(RootsFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
  }
  return *this;
}

RootsFile::~RootsFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RootsFile::Read() const {
  std::string contents;
  std::string piece(size_t{64} << 10, '\0');
  off_t offset = 0;
  while (true) {
    // pread takes its own offset and leaves the descriptor's position alone, so a second Read
    // starts at byte 0 again.
    const ssize_t got = ::pread(fd_, piece.data(), piece.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure(kFileFailure, path_, ErrnoText(errno));
    if (got == 0) return contents;
    // Checked before appending, so `contents` stays within the limit even when the file grows
    // during the reading.
    if (contents.size() + static_cast<size_t>(got) > kMaxRootsFileBytes) {
      return Failure(kFileFailure, path_,
                     "larger than " + std::to_string(kMaxRootsFileBytes) + " bytes");
    }
    contents.append(piece, 0, static_cast<size_t>(got));
    offset += got;
  }
}

Result<std::optional<FileIdentity>> CheckRootsFolder(const std::string& path) {
  // O_DIRECTORY has the kernel refuse other types as part of the open itself, leaving no gap
  // between check and use.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<FileIdentity>();
    // ENOTDIR may also mean that a parent in the path is not a directory. If stat succeeds, the
    // path itself exists and its type can be named; otherwise the plain error text is used.
    if (error == ENOTDIR) {
      struct stat status;
      if (::stat(path.c_str(), &status) == 0) {
        return Failure(kFolderFailure, path,
                       std::string("not a directory but ") + TypeName(status.st_mode));
      }
    }
    return Failure(kFolderFailure, path, ErrnoText(error));
  }
  struct stat status;
  const bool known = ::fstat(fd, &status) == 0;
  // Read before close() can change it; it has a meaning just when `known` is false.
  const int error = errno;
  ::close(fd);
  if (!known) return Failure(kFolderFailure, path, ErrnoText(error));
  return std::optional<FileIdentity>(IdentityOf(status));
}

Result<OpenedRoots> OpenRoots(const RootPaths& roots) {
  OpenedRoots opened;
  if (!roots.bundle.empty()) {
    Result<RootsFile> bundle = RootsFile::Open(roots.bundle);
    if (!bundle.ok()) return bundle.status();
    // Taken before the bundle is moved out in the next statement.
    opened.identity = "file " + bundle->identity().Text() + "\n";
    opened.bundle = std::move(bundle).value();
  }
  std::string_view folders = roots.folders;
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // "/a::/b" yields "/a", then an empty entry that is skipped, then "/b"; with no colon left,
    // the rest is emptied and the loop ends.
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    Result<std::optional<FileIdentity>> identity = CheckRootsFolder(folder);
    if (!identity.ok()) return identity.status();
    // A missing folder adds nothing to the identity either, so the identity changes once the
    // folder appears.
    if (!identity->has_value()) continue;
    opened.identity += "folder " + (*identity)->Text() + "\n";
    opened.folders.push_back(std::move(folder));
  }
  return opened;
}

}  // namespace common::http
