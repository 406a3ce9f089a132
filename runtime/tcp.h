// TCP listening, accepting and connecting, and byte streams over sockets.
#ifndef RUNTIME_TCP_H_
#define RUNTIME_TCP_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "runtime/wire_stream.h"

namespace runtime {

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
  // owns. Interrupted and aborted accepts are retried; any other failure is
  // returned, reading like "accept tcp 0.0.0.0:9000: too many open files".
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

// Reads a socket it does not own.
class SocketSource : public ByteSource {
 public:
  explicit SocketSource(int fd) : fd_(fd) {}
  long Read(char* buffer, size_t size) override;

 private:
  int fd_;
};

// Writes a socket it does not own, without raising SIGPIPE; Close shuts the
// socket down in both directions.
class SocketSink : public ByteSink {
 public:
  explicit SocketSink(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes) override;
  void Close() override;

 private:
  int fd_;
};

}  // namespace runtime

#endif  // RUNTIME_TCP_H_
