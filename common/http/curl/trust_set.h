// Everything the HTTPS transport keeps per set of trusted roots: their store
// and the libcurl share (connection cache, TLS sessions, name lookups) of the
// connections verified against them, so that a connection or a session
// verified against other roots is never reused. And the few sets the process
// keeps.
#ifndef COMMON_HTTP_CURL_TRUST_SET_H_
#define COMMON_HTTP_CURL_TRUST_SET_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/http/curl/root_store.h"
#include "common/http/curl/roots_file.h"
#include "common/status.h"

namespace common::http {

class TrustSet {
 public:
  // How long a loaded store serves new connections before it is loaded
  // again (a hashed folder may have changed without its identity changing).
  static constexpr std::chrono::hours kStoreLifetime{24};

  TrustSet();
  // Closes the share's connections. Only once no libcurl handle uses the
  // share any more: a handle is attached to it for one transfer at a time
  // (CurlTransport detaches a handle before pooling it), by an exchange
  // that holds the set meanwhile.
  ~TrustSet();
  TrustSet(const TrustSet&) = delete;
  TrustSet& operator=(const TrustSet&) = delete;

  // Null when libcurl could not make one.
  CURLSH* share() const { return share_; }

  // A reference to the store, which the caller frees: loaded from `roots` at
  // the first call, and again once older than kStoreLifetime; `roots` must
  // be those of the set (the same identity).
  Result<RootStore> Store(const OpenedRoots& roots) const;

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
  static void Unlock(CURL*, curl_lock_data data, void* user) noexcept;

  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  mutable std::mutex store_mutex_;
  mutable RootStore store_;
  mutable std::chrono::steady_clock::time_point loaded_{};
};

// The trust sets of the roots used last, at most `capacity` of them (one at
// least), keyed by the identity of the roots' files (OpenedRoots::identity):
// every spelling of a path shares one set, and no number of spellings or
// files holds more than `capacity` stores and shares. Safe to use from
// several threads at once.
class TrustSetCache {
 public:
  static constexpr size_t kDefaultCapacity = 4;

  explicit TrustSetCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The set of roots whose files have `identity`, made when none is kept; the
  // set used longest ago is then let go when the cache is full. A set let go
  // lives on while an exchange holds it and is closed when the last one ends.
  std::shared_ptr<TrustSet> Get(const std::string& identity);

  // Lets every set go.
  void Clear();

  // How many sets are kept.
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  // Used last at the back.
  std::vector<std::pair<std::string, std::shared_ptr<TrustSet>>> sets_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_TRUST_SET_H_
