/*
 * Keeps connections, TLS sessions and certificate stores apart for different sets of trusted
 * roots. RootsShareCache::Get maps an identity to a RootsShare, whose Store loads the roots on
 * demand and hands out references. Three kinds of lock are involved: the cache's own, one per
 * share for its store, and one per kind of data that libcurl locks through the callbacks.
 */
#include "common/http/curl/roots_share.h"

#include <algorithm>

#include "common/http/transport.h"

namespace common::http {

RootsShare::RootsShare() {
  share_ = curl_share_init();
  if (share_ != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &RootsShare::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &RootsShare::Unlock);
    // The callbacks find their mutexes through this pointer, so the object must stay at its
    // address.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

RootsShare::~RootsShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

Result<CertificateStore> RootsShare::Store(const OpenedRoots& roots) const {
  // Held during loading, so callers arriving together wait for one load instead of each parsing
  // the roots.
  std::lock_guard<std::mutex> lock(store_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (store_ == nullptr || now - loaded_ > kStoreLifetime) {
    Result<CertificateStore> loaded = LoadCertificateStore(roots);
    // A failed load leaves store_ and loaded_ as they were, so the next call tries again.
    if (!loaded.ok()) return loaded.status();
    store_ = std::move(loaded).value();
    loaded_ = now;
  }
  // The caller's own reference keeps its store alive after a reload replaces store_.
  if (X509_STORE_up_ref(store_.get()) != 1) {
    return Status::Error(kNetworkError, "cannot reference the trusted roots");
  }
  return CertificateStore(store_.get());
}

// Called from C: a failure to lock (which std::mutex reports by throwing)
// ends the process here instead of unwinding through libcurl.
void RootsShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
  static_cast<RootsShare*>(user)->locks_[data].lock();
}

void RootsShare::Unlock(CURL*, curl_lock_data data, void* user) noexcept {
  static_cast<RootsShare*>(user)->locks_[data].unlock();
}

std::shared_ptr<RootsShare> RootsShareCache::Get(const std::string& identity) {
  std::shared_ptr<RootsShare> evicted;  // closed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(sets_.begin(), sets_.end(),
                            [&identity](const auto& entry) { return entry.first == identity; });
  if (found != sets_.end()) {
    // Moves the hit to the back: using a in [a, b, c] gives [b, c, a], so b is the next to go.
    std::rotate(found, found + 1, sets_.end());
    return sets_.back().second;
  }
  // The test for emptiness makes a capacity of 0 behave as 1.
  if (!sets_.empty() && sets_.size() >= capacity_) {
    evicted = std::move(sets_.front().second);
    sets_.erase(sets_.begin());
  }
  sets_.emplace_back(identity, std::make_shared<RootsShare>());
  return sets_.back().second;
}

size_t RootsShareCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sets_.size();
}

}  // namespace common::http
