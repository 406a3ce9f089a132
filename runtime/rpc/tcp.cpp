/*
 * Opens listening and connected IPv4 sockets and moves bytes over them, with optional time limits.
 * A Listener closes its own descriptor, while Accept and ConnectTcp hand the caller a bare one
 * that SocketSource and SocketSink merely borrow. Time limits rest on poll: the source polls
 * before it reads, the sink only after a send that would have blocked.
 */
#include "runtime/rpc/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/ascii.h"

namespace runtime {
namespace {

// strerror's text, starting in lower case as the rest of the message does.
std::string Reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = common::AsciiLower(text[0]);
  return text;
}

// Parses a decimal port; empty text is port 0. Returns the failure reason
// or empty text.
std::string ParsePort(std::string_view text, int* port) {
  *port = 0;
  // The range is checked after each digit, so the value never exceeds 655359 (65535 * 10 + 9) and
  // cannot overflow, however long the text is. A sign or a space is refused like a letter.
  for (char c : text) {
    // isdigit is undefined for negative values, which a plain char may hold.
    if (!std::isdigit(static_cast<unsigned char>(c))) return "unknown port";
    *port = *port * 10 + (c - '0');
    if (*port > 65535) return "invalid port";
  }
  return {};
}

}  // namespace

common::Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view address) {
  std::string full(address);
  auto fail = [&](std::string reason) {
    return common::Status::Error("listen tcp " + full + ": " + reason);
  };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string host(address.substr(0, colon));
  int port;
  if (std::string reason = ParsePort(address.substr(colon + 1), &port); !reason.empty()) {
    return fail(reason);
  }
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes dotted decimal only, so a host name or an empty host fails here and nothing is
  // resolved.
  if (inet_pton(AF_INET, host.c_str(), &socket_address.sin_addr) != 1) {
    return fail("invalid IP address " + host);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + Reason(errno));
  // Lets a restarted process bind the port while connections of the previous one linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof(socket_address)) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail("bind: " + Reason(error));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    ::close(fd);
    return fail("listen: " + Reason(error));
  }
  // Reads the address back because port 0 makes the system choose one; the port kept and shown in
  // messages is the real one.
  socklen_t length = sizeof(socket_address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length);
  int bound_port = ntohs(socket_address.sin_port);
  return std::unique_ptr<Listener>(
      new Listener(fd, host + ":" + std::to_string(bound_port), bound_port));
}

Listener::~Listener() { ::close(fd_); }

bool IsTemporaryAcceptError(int error) {
  switch (error) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT: return false;
    // An errno not listed above counts as passing.
    default: return true;
  }
}

common::Result<int> Listener::Accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Turns off Nagle's algorithm, so a small message is sent without waiting for earlier data
      // to be acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return fd;
    }
    // Copied at once, because building the message below may change errno.
    const int error = errno;
    if (error == EINTR) continue;
    std::string message = "accept tcp " + address_ + ": " + Reason(error);
    if (IsTemporaryAcceptError(error)) {
      return common::Status::Error(kTemporaryAcceptError, std::move(message));
    }
    return common::Status::Error(std::move(message));
  }
}

// On Linux this wakes a blocked accept4, which fails with EINVAL, an error classed as permanent.
// The descriptor stays open until the destructor, so its number cannot be reused under a thread
// still in Accept.
void Listener::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

common::Result<int> ConnectTcp(std::string_view host, int port) {
  std::string target = std::string(host) + ":" + std::to_string(port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1) {
    return common::Status::Error("dial tcp " + target + ": invalid IP address");
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Status::Error("dial tcp " + target + ": socket: " + Reason(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    ::close(fd);
    return common::Status::Error("dial tcp " + target + ": connect: " + Reason(error));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

namespace {

// Waits until socket `fd` has bytes to read (or has ended or failed); false
// once `deadline` has passed first.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew on each pass, so interruptions do not lengthen the wait. Rounding up matters
    // at the end: 0.4 ms left becomes a 1 ms poll, where truncation would give 0 and report the
    // deadline as passed too early.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;  // a poll failure is left for the read to report
  }
}

}  // namespace

long SocketSource::Read(char* buffer, size_t size) {
  // Checked before the socket, because bytes that arrived before the shutdown could still be read
  // from it.
  if (cut_off_) return -1;
  if (deadline_ && !WaitReadable(fd_, *deadline_)) return -1;
  for (;;) {
    // A result of 0 is the end of the stream and is passed on as such; -1 stands for a failure, a
    // passed deadline or a cut-off alike.
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void SocketSource::CutOff() {
  // Set before the shutdown, so a reader woken by it finds the flag on its next Read.
  cut_off_ = true;
  // Wakes a read waiting now: it returns what has arrived, or the end.
  ::shutdown(fd_, SHUT_RD);
}

namespace {

// Waits until socket `fd` can take more bytes; false once `deadline` has
// passed or the socket has failed.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLOUT, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    // A socket reporting only POLLERR or POLLHUP counts as failed here, whereas WaitReadable
    // leaves failures to the read.
    return ready > 0 && (entry.revents & POLLOUT) != 0;
  }
}

}  // namespace

bool SocketSink::Write(std::string_view bytes) {
  // One deadline covers the whole Write, not each piece, so a peer that takes a few bytes at a
  // time cannot extend it.
  const auto deadline = time_limit_ ? std::chrono::steady_clock::now() + *time_limit_
                                    : std::chrono::steady_clock::time_point::max();
  // With a limit, send must return EAGAIN instead of blocking, or the deadline would never be
  // looked at. Without one, send itself does the waiting.
  const int flags = MSG_NOSIGNAL | (time_limit_ ? MSG_DONTWAIT : 0);
  while (!bytes.empty()) {
    size_t piece = std::min(bytes.size(), kStreamBufferBytes);
    ssize_t n = ::send(fd_, bytes.data(), piece, flags);
    if (n > 0) {
      // The system may take less than the piece offered; the next pass continues with the rest.
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && time_limit_) {
      if (!WaitWritable(fd_, deadline)) return false;
    } else {
      // Earlier pieces may already be sent and the caller is not told how many, so a failed Write
      // can leave a message cut short on the stream.
      return false;
    }
  }
  return true;
}

// Reads and sends blocked on other threads return, while the descriptor itself stays open for its
// owner to close.
void SocketSink::Close() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace runtime
