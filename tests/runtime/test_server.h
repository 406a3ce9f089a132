// An in-process function server on 127.0.0.1 for tests, and raw socket
// helpers for tests that check bytes.
#ifndef TESTS_RUNTIME_TEST_SERVER_H_
#define TESTS_RUNTIME_TEST_SERVER_H_

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/server.h"
#include "tools/host_side/rpc_client.h"

namespace runtime_test {

// Serves "Function" with `handler` until destroyed. Each server numbers its
// types with a registry of its own, as a fresh process would.
class TestServer {
 public:
  explicit TestServer(runtime::Handler handler)
      : registry_(std::make_shared<runtime::TypeRegistry>()) {
    auto listener = runtime::Listener::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener.ok()) << listener.status().message();
    listener_ = std::move(listener).value();
    auto services = std::make_shared<runtime::ServiceTable>();
    EXPECT_TRUE(runtime::RegisterFunctionService(std::move(handler), services.get()).ok());
    accept_thread_ = std::thread(
        // Serve ends when the listener is shut down; how it ended is not this
        // fixture's concern.
        [this, services] {
          static_cast<void>(runtime::Serve(listener_.get(), services, registry_));
        });
  }
  ~TestServer() {
    listener_->Shutdown();
    accept_thread_.join();
  }

  int port() const { return listener_->port(); }

  std::unique_ptr<runtime::RpcClient> Connect() {
    auto client = runtime::RpcClient::Connect("127.0.0.1", port());
    EXPECT_TRUE(client.ok()) << client.status().message();
    return std::move(client).value();
  }

  // A plain socket connected to the server. Reads give up after 10 s, so a
  // server that sends too little fails the test instead of hanging it.
  int ConnectRaw() {
    auto fd = runtime::ConnectTcp("127.0.0.1", port());
    EXPECT_TRUE(fd.ok());
    timeval limit{10, 0};
    ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return *fd;
  }

 private:
  std::shared_ptr<runtime::TypeRegistry> registry_;
  std::unique_ptr<runtime::Listener> listener_;
  std::thread accept_thread_;
};

inline void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads exactly `size` bytes, or fewer when the peer closes first.
inline std::string ReadExactly(int fd, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Reads until the peer closes the connection.
inline std::string ReadToEnd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace runtime_test

#endif  // TESTS_RUNTIME_TEST_SERVER_H_
