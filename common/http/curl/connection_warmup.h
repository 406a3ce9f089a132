// Bookkeeping of connections opened ahead of the request that will use them
// (CurlTransport::OpenAhead): which hosts have a connection open or being
// opened, so that a warm-up happens only when it can spare a request the
// connection set-up, and a request waits for a warm-up in flight instead of
// opening a second connection beside it.
//
// Hosts are keyed by "host:port" as the transport sees them. Thread-safe.
#ifndef COMMON_HTTP_CURL_CONNECTION_WARMUP_H_
#define COMMON_HTTP_CURL_CONNECTION_WARMUP_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace common::http {

class WarmupBook {
 public:
  using Clock = std::chrono::steady_clock;

  // `idle_lifetime`: how long a connection that carried an exchange is
  // taken to stay open (the transport's idle limit).
  explicit WarmupBook(std::chrono::seconds idle_lifetime) : idle_lifetime_(idle_lifetime) {}

  // Whether a warm-up of `host` should start now; if so, it is marked in
  // flight. No when one is in flight, or when an exchange with the host
  // ended within the idle lifetime (its connection is still open).
  bool Claim(const std::string& host);

  // Ends the warm-up of `host`: `open` tells whether it left a connection
  // open for the request (over HTTP/2; over HTTP/1.1 only a TLS session is
  // kept, and the host is warmed again until a request leaves a connection
  // open).
  void Finish(const std::string& host, bool open);

  // Waits until no warm-up of `host` is in flight, or until `until`.
  void WaitFor(const std::string& host, Clock::time_point until);

  // Notes an exchange with `host` that ended now.
  void Used(const std::string& host);

 private:
  struct HostState {
    bool in_flight = false;
    Clock::time_point last_open{};  // a connection was last known open then
    bool ever_open = false;
  };

  const std::chrono::seconds idle_lifetime_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::map<std::string, HostState> hosts_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_CONNECTION_WARMUP_H_
