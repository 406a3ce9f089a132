/*
 * Keeps the book of prepared hosts and makes a libcurl transfer stop before its request. Start
 * claims a host, runs the preparation on a thread and ends with Finish, which wakes those in
 * WaitFor; Used records real exchanges, which hold off further claims. StopBeforeRequest installs
 * two callbacks that share a PreparationWatch: one notes sockets, the other finds the connected
 * one, may wait for a ticket, and aborts. The book is under mutex_, the threads under
 * threads_mutex_.
 */
#include "common/http/curl/preparation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace common::http {
namespace {

using std::chrono::milliseconds;

// The handshake's duration from libcurl's timings of the transfer.
milliseconds HandshakeTime(CURL* easy) {
  curl_off_t connected_us = 0;
  curl_off_t handshaken_us = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshaken_us);
  // Both timings count from the start of the transfer: 30000 and 75500 us give 45 ms. Without a
  // TLS handshake the second is 0, and the difference is held at 0.
  return milliseconds(std::max<curl_off_t>(handshaken_us - connected_us, 0) / 1000);
}

// Called by libcurl for each socket it opens for the transfer.
int OnSocketOpened(void* user, curl_socket_t socket, curlsocktype) noexcept {
  // The socket is not connected yet, so its local port is looked up later, in AtLocalPort.
  static_cast<PreparationWatch*>(user)->sockets.Note(socket);
  return CURL_SOCKOPT_OK;
}

// Called by libcurl once connected, just before the request: ends the
// transfer. Over HTTP/1.1 libcurl then closes the connection, reading first
// what the server has sent, so a TLS 1.3 session ticket that came goes into
// the share; hence the wait for the connection to turn readable.
int OnBeforeRequest(void* user, char*, char*, int, int local_port) noexcept {
  auto* watch = static_cast<PreparationWatch*>(user);
  if (!watch->tls->multiplexed && watch->tls->ticket_pending) {
    const curl_socket_t socket = watch->sockets.AtLocalPort(local_port);
    if (socket != CURL_SOCKET_BAD)
      WaitForTicket(socket, TicketWait(HandshakeTime(watch->tls->easy)));
  }
  // So a preparation that went well also ends with an error code from libcurl,
  // CURLE_ABORTED_BY_CALLBACK.
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

std::string PreparationKey(const Url& url) { return url.Hostname() + ":" + url.PortOrDefault(); }

Preparations::~Preparations() {
  for (auto& [host, thread] : threads_) thread.join();
}

void Preparations::Start(const std::string& host, std::function<bool()> prepare) noexcept {
  bool claimed = false;
  try {
    if (!Claim(host)) return;
    claimed = true;
    std::lock_guard<std::mutex> lock(threads_mutex_);
    std::thread& latest = threads_[host];
    // Assigning to a joinable std::thread would terminate the process. Joining under
    // threads_mutex_ cannot deadlock with Finish, which takes mutex_ alone.
    if (latest.joinable()) latest.join();  // it has finished: Claim said so
    latest = std::thread([this, host, prepare = std::move(prepare)] {
      // Stays false when prepare throws. The exception must not leave the thread, and Finish must
      // still run, or the host would stay in flight and refuse later claims.
      bool open = false;
      try {
        open = prepare();
      } catch (...) {
      }
      Finish(host, open);
    });
  } catch (...) {
    // No thread was started: nobody may wait for it.
    if (claimed) Finish(host, false);
  }
}

Preparations::HostState& Preparations::Touch(const std::string& host) {
  if (hosts_.size() >= kMaxHosts && hosts_.find(host) == hosts_.end()) {
    auto oldest = hosts_.end();
    for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
      // A host in flight is passed over, since forgetting it would let a second preparation start
      // beside the first. If all are in flight, none is erased and the book grows past kMaxHosts.
      if (!it->second.in_flight &&
          (oldest == hosts_.end() || it->second.touched < oldest->second.touched)) {
        oldest = it;
      }
    }
    if (oldest != hosts_.end()) hosts_.erase(oldest);
  }
  HostState& state = hosts_[host];
  state.touched = ++touches_;
  return state;
}

// Tests and marks under one lock, so of two threads asking at once one gets true. A refused claim
// still counts as a touch.
bool Preparations::Claim(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  HostState& state = Touch(host);
  if (state.in_flight) return false;
  // ever_open is needed because a default last_open is the clock's epoch, which could itself lie
  // within the idle lifetime.
  if (state.ever_open && Clock::now() - state.last_open < idle_lifetime_) return false;
  state.in_flight = true;
  return true;
}

void Preparations::Finish(const std::string& host, bool open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HostState& state = hosts_[host];
    state.in_flight = false;
    if (open) {
      state.ever_open = true;
      state.last_open = Clock::now();
    }
  }
  // One condition variable serves every host, so all waiters are woken and each checks its own.
  finished_.notify_all();
}

void Preparations::WaitFor(const std::string& host, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = hosts_.find(host);
  if (found == hosts_.end()) return;
  finished_.wait_until(lock, until, [&found] { return !found->second.in_flight; });
}

void Preparations::Used(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  HostState& state = Touch(host);
  state.ever_open = true;
  state.last_open = Clock::now();
}

// Writes in a ring: the fifth socket replaces the one in slot 0.
void OpenedSockets::Note(curl_socket_t socket) { sockets_[noted_++ % kTracked] = socket; }

curl_socket_t OpenedSockets::AtLocalPort(int local_port) const {
  for (curl_socket_t socket : sockets_) {
    if (socket == CURL_SOCKET_BAD) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    // Stays -1 for other address families, which matches no real port.
    int port = -1;
    if (address.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    if (port == local_port) return socket;
  }
  return CURL_SOCKET_BAD;
}

milliseconds TicketWait(milliseconds handshake) {
  // A handshake of 45 ms gives 90 ms, 0 gives 2 ms, and 150 gives 200 rather than 300.
  return std::clamp(2 * handshake, milliseconds(2), milliseconds(200));
}

void WaitForTicket(curl_socket_t socket, milliseconds wait) {
  pollfd readable{socket, POLLIN, 0};
  ::poll(&readable, 1, static_cast<int>(wait.count()));
}

// watch->tls must be set before the transfer runs: OnBeforeRequest reads it without a null check.
void StopBeforeRequest(CURL* easy, PreparationWatch* watch) {
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, watch);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnBeforeRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, watch);
}

}  // namespace common::http
