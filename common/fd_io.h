// Writing a whole buffer to a file descriptor.
#ifndef COMMON_FD_IO_H_
#define COMMON_FD_IO_H_

#include <string_view>

namespace common {

// Writes all of `bytes` to `fd` with write(2): short writes continue with
// the rest and interrupted ones (EINTR) are tried again. Returns false as
// soon as a write fails or writes nothing; how much was written then is
// unknown to the caller.
bool WriteAll(int fd, std::string_view bytes);

// WriteAll for a socket, with send(2) and MSG_NOSIGNAL: a peer that has
// gone makes it return false instead of raising SIGPIPE.
bool SendAll(int fd, std::string_view bytes);

}  // namespace common

#endif  // COMMON_FD_IO_H_
