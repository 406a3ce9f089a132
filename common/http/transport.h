// The transport interface: one HTTP exchange, request in, reply or failure out.
//
// Every HTTP exchange of the system goes through a Transport, so that the
// storage signer can wrap the real one and tests can replace it. A transport
// does not follow redirects; Client (client.h) does, sending each hop through
// the transport again.
#ifndef COMMON_HTTP_TRANSPORT_H_
#define COMMON_HTTP_TRANSPORT_H_

#include <string>
#include <string_view>

#include "common/http/message.h"
#include "common/status.h"

namespace common::http {

// Failure kinds that transports report.
inline constexpr char kNetworkError[] = "NetworkError";  // no reply came
inline constexpr char kTimeoutError[] = "TimeoutError";  // no reply in time

// The detail of a transport failure that came before any byte of the
// request was written: the name did not resolve, no connection or proxy
// tunnel opened, or the TLS handshake failed. The server cannot have seen
// the request, so sending it again is safe. A failure without it may have
// come after the server got the request.
struct NothingSent {};

// Whether `failure` carries NothingSent.
bool NothingWasSent(const Status& failure);

// The text of a failed exchange: the method with only its first letter in
// upper case, the quoted URL (password hidden) and the cause, e.g.
// `Post "https://host/": Connection refused`.
std::string ExchangeErrorText(std::string_view method, std::string_view url,
                              std::string_view cause);

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request` and returns the whole reply, or the failure that kept a
  // reply from arriving. A reply of any status is a success here.
  virtual Result<HttpReply> Send(const HttpRequest& request) = 0;

  // Starts preparing what a request to `url` is about to need (name lookup,
  // connection, TLS handshake), so that the request finds it done or under
  // way. Sends nothing and never fails: a request connects by itself when the
  // preparation did not happen. The default does nothing.
  virtual void Prepare(const std::string& url) noexcept { (void)url; }
};

}  // namespace common::http

#endif  // COMMON_HTTP_TRANSPORT_H_
