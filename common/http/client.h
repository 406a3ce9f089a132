// Client: sends requests through a Transport and follows redirects itself, so
// that every hop passes through the transport (and its signer) again.
#ifndef COMMON_HTTP_CLIENT_H_
#define COMMON_HTTP_CLIENT_H_

#include "common/http/transport.h"

namespace common::http {

class Client {
 public:
  // Redirects followed in a row before the exchange fails.
  static constexpr int kMaxRedirects = 10;

  // `transport` must outlive the client; null means the process-wide
  // default HTTPS transport (DefaultTransport()).
  explicit Client(Transport* transport = nullptr);

  // Sends `request`. A 301, 302, 303, 307 or 308 reply with a Location is
  // followed (301-303 turn a POST into a GET without body); the 11th redirect
  // in a row fails with kNetworkError "stopped after 10 redirects". Returns
  // the final reply, whatever its status.
  Result<HttpReply> Do(HttpRequest request);

 private:
  Transport* transport_;
};

// The process-wide HTTPS transport on libcurl: proxies from the environment,
// pooled connections reused across invocations, gzip undone. Made on first
// use, so that start-up does not pay for libcurl or the trusted-root store.
Transport& DefaultTransport();

}  // namespace common::http

#endif  // COMMON_HTTP_CLIENT_H_
