/*
 * Tracks for each host, under one mutex, whether a warm-up is running and when a connection was
 * last known open. A Claim that returns true needs a Finish, or later claims fail and waiters run
 * to their deadline.
 */
#include "common/http/curl/connection_warmup.h"

namespace common::http {

bool WarmupBook::Claim(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  HostState& state = hosts_[host];
  if (state.in_flight) return false;
  // Without ever_open, the default last_open (the clock's epoch) could pass for a recent exchange.
  if (state.ever_open && Clock::now() - state.last_open < idle_lifetime_) return false;
  state.in_flight = true;
  return true;
}

void WarmupBook::Finish(const std::string& host, bool open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HostState& state = hosts_[host];
    state.in_flight = false;
    if (open) {
      state.ever_open = true;
      state.last_open = Clock::now();
    }
  }
  finished_.notify_all();
}

void WarmupBook::WaitFor(const std::string& host, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = hosts_.find(host);
  if (found == hosts_.end()) return;
  // All hosts share one condition variable, so each wake-up rechecks this host.
  finished_.wait_until(lock, until, [&] { return !hosts_[host].in_flight; });
}

void WarmupBook::Used(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  HostState& state = hosts_[host];
  state.ever_open = true;
  state.last_open = Clock::now();
}

}  // namespace common::http
