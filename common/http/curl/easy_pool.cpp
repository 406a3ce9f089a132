#include "common/http/curl/easy_pool.h"

namespace common::http {
namespace {

void InitCurlOnce(const TraceLog* trace) {
  static std::once_flag once;
  std::call_once(once, [trace] {
    if (trace != nullptr) trace->Step("curl_global_init begins");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (trace != nullptr) trace->Step("curl_global_init done");
  });
}

}  // namespace

EasyPool::EasyPool(size_t max_idle, const TraceLog* trace) : max_idle_(max_idle) {
  InitCurlOnce(trace);
}

EasyPool::~EasyPool() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
}

CURL* EasyPool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void EasyPool::Release(CURL* easy) {
  // A share let go is closed once no transfer holds it, which needs it to be
  // used by no handle.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

size_t EasyPool::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

}  // namespace common::http
