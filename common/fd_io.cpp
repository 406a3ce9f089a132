#include "common/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace common {
namespace {

// The loop shared by both: `put` writes a prefix of what it is given and
// returns what write(2) or send(2) returned.
template <class Put>
bool PutAll(std::string_view bytes, Put put) {
  while (!bytes.empty()) {
    ssize_t n = put(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  return PutAll(bytes,
                [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool SendAll(int fd, std::string_view bytes) {
  return PutAll(bytes, [fd](std::string_view rest) {
    return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  });
}

}  // namespace common
