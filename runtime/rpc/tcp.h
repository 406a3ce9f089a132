// TCP listening, accepting and connecting, and byte streams over sockets.
#ifndef RUNTIME_RPC_TCP_H_
#define RUNTIME_RPC_TCP_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "runtime/codec/stream.h"

namespace runtime {

// Status kind of an accept failure that passes: a shortage of descriptors,
// buffers or memory, or a network error of the connection being accepted.
inline constexpr char kTemporaryAcceptError[] = "TemporaryAcceptError";

// Whether accept's error `error` (an errno value) may pass. Only the errors
// that say the listening socket itself is closed or not a listener (EBADF,
// EINVAL, ENOTSOCK, EFAULT) are permanent: the descriptor shortages (EMFILE,
// ENFILE, ENOBUFS, ENOMEM), the network errors Linux hands on from the new
// connection (ENETDOWN, EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET,
// EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, ECONNABORTED, ...) and firewall
// refusals (EPERM) all pass.
bool IsTemporaryAcceptError(int error);

class Listener {
 public:
  // Listens on `address`, "HOST:PORT" with HOST an IPv4 address and PORT a
  // decimal port; an empty PORT lets the system choose. Failures read like
  // "listen tcp 0.0.0.0:80: bind: permission denied".
  static common::Result<std::unique_ptr<Listener>> Listen(std::string_view address);

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port actually bound.
  int port() const { return port_; }

  // Waits for the next connection and returns its socket, which the caller
  // owns. An interrupted accept is retried. A failure reads like
  // "accept tcp 0.0.0.0:9000: too many open files"; its kind is
  // kTemporaryAcceptError when accepting may work again later (see
  // IsTemporaryAcceptError), and empty when the listener is closed or broken.
  common::Result<int> Accept();

  // Makes a waiting and every later Accept fail (used to stop test servers).
  void Shutdown();

 private:
  Listener(int fd, std::string address, int port)
      : fd_(fd), address_(std::move(address)), port_(port) {}

  int fd_;
  std::string address_;
  int port_;
};

// Connects to `host` (an IPv4 address) at `port`; returns the socket.
common::Result<int> ConnectTcp(std::string_view host, int port);

// Reads a socket it does not own. Used by one thread at a time, but for
// CutOff, which shuts the socket's reading side down.
class SocketSource : public ByteSource {
 public:
  explicit SocketSource(int fd) : fd_(fd) {}
  long Read(char* buffer, size_t size) override;
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
  }
  void CutOff() override;

 private:
  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::atomic<bool> cut_off_{false};
};

// Writes a socket it does not own, without raising SIGPIPE, in pieces of
// at most kStreamBufferBytes; Close shuts the socket down in both directions.
class SocketSink : public ByteSink {
 public:
  // Each Write waits as long as it takes.
  explicit SocketSink(int fd) : fd_(fd) {}
  // Each Write gives up (returns false) when its bytes have not all been
  // taken by the system within `time_limit`, so that a peer that stops
  // reading cannot hold the writer forever.
  SocketSink(int fd, std::chrono::milliseconds time_limit) : fd_(fd), time_limit_(time_limit) {}
  bool Write(std::string_view bytes) override;
  void Close() override;

 private:
  int fd_;
  std::optional<std::chrono::milliseconds> time_limit_;
};

}  // namespace runtime

#endif  // RUNTIME_RPC_TCP_H_
