// The libcurl share (connection cache, TLS sessions, name lookups) of the
// connections verified against one set of trusted roots, with the store of
// those roots: what the HTTPS transport keeps per set of roots, so that a
// connection or a session verified against other roots is never reused. And
// the cache of the few the process keeps.
#ifndef COMMON_HTTP_CURL_ROOTS_SHARE_H_
#define COMMON_HTTP_CURL_ROOTS_SHARE_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/http/curl/certificate_store.h"
#include "common/http/curl/roots_file.h"
#include "common/status.h"

namespace common::http {

class RootsShare {
 public:
  // How long a loaded store serves new connections before it is loaded
  // again (a hashed folder may have changed without its identity changing).
  static constexpr std::chrono::hours kStoreLifetime{24};

  RootsShare();
  // Closes the share's connections. Only once no libcurl handle uses the
  // share any more: a handle is attached to it for one transfer at a time
  // (EasyPool detaches a handle before pooling it), by a transfer that
  // holds this share meanwhile.
  ~RootsShare();
  RootsShare(const RootsShare&) = delete;
  RootsShare& operator=(const RootsShare&) = delete;

  // Null when libcurl could not make one.
  CURLSH* share() const { return share_; }

  // A reference to the store, which the caller frees: loaded from `roots` at
  // the first call, and again once older than kStoreLifetime; `roots` must
  // be those of this share (the same identity).
  Result<CertificateStore> Store(const OpenedRoots& roots) const;

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
  static void Unlock(CURL*, curl_lock_data data, void* user) noexcept;

  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  mutable std::mutex store_mutex_;
  mutable CertificateStore store_;
  mutable std::chrono::steady_clock::time_point loaded_{};
};

// The shares of the roots used last, at most `capacity` of them (one at
// least), keyed by the identity of the roots' files (OpenedRoots::identity):
// every spelling of a path shares one, and no number of spellings or
// files holds more than `capacity` stores and shares. Safe to use from
// several threads at once.
class RootsShareCache {
 public:
  static constexpr size_t kDefaultCapacity = 4;

  explicit RootsShareCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The share of the roots whose files have `identity`, made when none is
  // kept; the one used longest ago is then let go when the cache is full. A
  // share let go lives on while a transfer holds it and is closed when the
  // last one ends.
  std::shared_ptr<RootsShare> Get(const std::string& identity);

  // How many shares are kept.
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  // Used last at the back.
  std::vector<std::pair<std::string, std::shared_ptr<RootsShare>>> sets_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_ROOTS_SHARE_H_
