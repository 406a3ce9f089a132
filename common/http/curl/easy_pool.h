// The pool of idle libcurl easy handles: a transfer takes one and gives it
// back, so that handles (and what libcurl keeps in them) serve transfer
// after transfer. A handle given back is reset and detached from the share
// it used, so that an idle handle never keeps a share (and its connections)
// alive. Safe to use from several threads at once.
#ifndef COMMON_HTTP_CURL_EASY_POOL_H_
#define COMMON_HTTP_CURL_EASY_POOL_H_

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "common/trace_log.h"

namespace common::http {

class EasyPool {
 public:
  // Idle handles kept for reuse by default; one per thread that sends at once.
  static constexpr size_t kDefaultMaxIdle = 16;

  // Initialises libcurl for the process the first time a pool is made, the
  // start and end of that written to `trace` (none: nowhere).
  explicit EasyPool(size_t max_idle = kDefaultMaxIdle, const TraceLog* trace = nullptr);
  // Cleans up the idle handles; those taken must have been given back.
  ~EasyPool();
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  // An idle handle, or a new one; null when libcurl cannot make one.
  CURL* Acquire();

  // Takes `easy` back: resets it (dropping every pointer into the finished
  // transfer), detaches it from its share, and keeps it idle unless
  // max_idle handles are, in which case it is cleaned up.
  void Release(CURL* easy);

  // How many handles are idle.
  size_t idle() const;

 private:
  const size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_EASY_POOL_H_
