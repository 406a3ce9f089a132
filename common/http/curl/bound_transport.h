// A Transport that sends through a CurlTransport with one fixed set of
// network settings: what the handler builds once per invocation, so that
// every request of the invocation goes through the same proxies and trusts
// the same roots.
#ifndef COMMON_HTTP_CURL_BOUND_TRANSPORT_H_
#define COMMON_HTTP_CURL_BOUND_TRANSPORT_H_

#include <string>
#include <utility>

#include "common/http/curl/network_settings.h"
#include "common/http/curl/transport.h"
#include "common/http/transport.h"

namespace common::http {

class BoundTransport final : public Transport {
 public:
  // `curl` must outlive this transport; `settings` are copied.
  BoundTransport(CurlTransport& curl, NetworkSettings settings)
      : curl_(curl), settings_(std::move(settings)) {}

  // CurlTransport::Send with the bound settings.
  Result<HttpReply> Send(const HttpRequest& request) override {
    return curl_.Send(request, settings_);
  }

  // CurlTransport::Prepare with the bound settings.
  void Prepare(const std::string& url) noexcept override { curl_.Prepare(url, settings_); }

  const NetworkSettings& settings() const { return settings_; }

 private:
  CurlTransport& curl_;
  const NetworkSettings settings_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_BOUND_TRANSPORT_H_
