// Preparing a request ahead of it (CurlTransport::Prepare): a transfer that
// looks the host up, connects, opens the proxy tunnel and does the TLS
// handshake as the request would, and stops before any request byte goes
// out. What it leaves depends on the protocol the server chose:
//   - HTTP/2: libcurl keeps the connection, and the request is multiplexed
//     on it.
//   - HTTP/1.1: libcurl keeps no connection that did not carry a request, so
//     the connection is closed; what is kept is its TLS session (the
//     preparation waits a moment for a TLS 1.3 session ticket first), which
//     the request's own connection resumes instead of a full handshake.
//
// Preparations is the book of which hosts have a connection open or being
// prepared, so that a preparation happens only when it can spare a request
// the set-up, and a request waits for one in flight instead of opening a
// second connection beside it. Hosts are keyed by "host:port" as connected
// to (PreparationKey).
#ifndef COMMON_HTTP_CURL_PREPARATION_H_
#define COMMON_HTTP_CURL_PREPARATION_H_

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/http/curl/tls_context.h"
#include "common/http/url.h"

namespace common::http {

// The key of `url`'s host in the book: the host and port as connected to.
std::string PreparationKey(const Url& url);

// Thread-safe.
class Preparations {
 public:
  using Clock = std::chrono::steady_clock;

  // Hosts the book remembers: every exchange notes its host (Used), so
  // beyond this many the host touched longest ago that is not being
  // prepared is forgotten (at worst it is prepared once more).
  static constexpr size_t kMaxHosts = 64;

  // `idle_lifetime`: how long a connection that carried an exchange is
  // taken to stay open (the transport's idle limit).
  explicit Preparations(std::chrono::seconds idle_lifetime) : idle_lifetime_(idle_lifetime) {}
  // Waits for the preparations still running.
  ~Preparations();
  Preparations(const Preparations&) = delete;
  Preparations& operator=(const Preparations&) = delete;

  // When Claim(host) allows, runs `prepare` on a thread of its own and then
  // Finish(host, what it returned: whether it left a connection open). Never
  // fails: without a thread, or when `prepare` throws, nothing is left open.
  void Start(const std::string& host, std::function<bool()> prepare) noexcept;

  // Whether a preparation of `host` should start now; if so, it is marked in
  // flight. No when one is in flight, or when an exchange with the host
  // ended within the idle lifetime (its connection is still open).
  bool Claim(const std::string& host);

  // Ends the preparation of `host`: `open` tells whether it left a
  // connection open for the request (over HTTP/2; over HTTP/1.1 only a TLS
  // session is kept, and the host is prepared again until a request leaves
  // a connection open).
  void Finish(const std::string& host, bool open);

  // Waits until no preparation of `host` is in flight, or until `until`.
  void WaitFor(const std::string& host, Clock::time_point until);

  // Notes an exchange with `host` that ended now.
  void Used(const std::string& host);

 private:
  struct HostState {
    bool in_flight = false;
    Clock::time_point last_open{};  // a connection was last known open then
    bool ever_open = false;
    uint64_t touched = 0;  // the book's count of touches when last claimed or used
  };

  // The state of `host`, made when the book has none, marked as touched
  // now; forgets a host beyond kMaxHosts. `mutex_` must be held.
  HostState& Touch(const std::string& host);

  const std::chrono::seconds idle_lifetime_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::map<std::string, HostState> hosts_;
  uint64_t touches_ = 0;
  std::mutex threads_mutex_;
  // The thread of each host's latest preparation: joined when the next one
  // for the host starts (it has finished by then: Claim said so) or at
  // destruction, so that a long-lived process keeps at most one per host.
  std::map<std::string, std::thread> threads_;
};

// The last few sockets libcurl opened for a transfer, and the one among
// them bound to a given local port.
class OpenedSockets {
 public:
  static constexpr size_t kTracked = 4;

  // Notes `socket`, forgetting the oldest beyond kTracked.
  void Note(curl_socket_t socket);

  // The noted socket whose local address has `local_port` (IPv4 or IPv6),
  // or CURL_SOCKET_BAD.
  curl_socket_t AtLocalPort(int local_port) const;

 private:
  curl_socket_t sockets_[kTracked] = {CURL_SOCKET_BAD, CURL_SOCKET_BAD, CURL_SOCKET_BAD,
                                      CURL_SOCKET_BAD};
  size_t noted_ = 0;
};

// How long a preparation waits for a session ticket after a handshake that
// took `handshake`: twice the handshake (which took at least one round trip;
// the ticket follows it by about one), within 2 and 200 ms.
std::chrono::milliseconds TicketWait(std::chrono::milliseconds handshake);

// Waits until `socket` is readable (the ticket came) or `wait` has passed.
void WaitForTicket(curl_socket_t socket, std::chrono::milliseconds wait);

// What the callbacks of a preparing transfer share.
struct PreparationWatch {
  const TlsWatch* tls = nullptr;
  OpenedSockets sockets;
};

// Makes the transfer on `easy` a preparation: it notes the sockets it
// opens, and once connected, before the request, it stops, having waited
// for the session ticket of a fresh HTTP/1.1 connection (TicketWait).
// `watch` must outlive the transfer.
void StopBeforeRequest(CURL* easy, PreparationWatch* watch);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_PREPARATION_H_
