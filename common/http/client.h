// Client: sends requests through a Transport and follows redirects itself, so
// that every hop passes through the transport (and its signer) again.
#ifndef COMMON_HTTP_CLIENT_H_
#define COMMON_HTTP_CLIENT_H_

#include <functional>
#include <string>

#include "common/http/transport.h"
#include "common/http/url.h"

namespace common::http {

// Decides whether a redirect from `origin` (the caller's request address) to
// `target` (the resolved Location) is followed: empty when it may be, else
// why not.
using RedirectPolicy = std::function<std::string(const Url& origin, const Url& target)>;

// The default policy: only to the same scheme, host and port as the origin,
// so that nothing the request carries reaches another server.
std::string SameServerOnly(const Url& origin, const Url& target);

// Whether Client::Do follows a redirect or hands it back as the reply.
enum class Redirects { kFollow, kHandBack };

class Client {
 public:
  // Redirects followed in a row before the exchange fails.
  static constexpr int kMaxRedirects = 10;

  // `transport` is not null and must outlive the client (the cloud clients
  // pass the libcurl one, common/http/curl/transport.h). An empty `policy`
  // means SameServerOnly.
  explicit Client(Transport* transport, RedirectPolicy policy = {});

  // Sends `request`. A 301, 302, 303, 307 or 308 reply with a Location is
  // followed (301-303 turn a POST into a GET without body) when the policy
  // allows it; a redirect from https to anything but https is never
  // followed. A refused redirect fails with kRedirectRefused, and nothing is
  // sent to its target. The 11th redirect in a row fails with kNetworkError
  // "stopped after 10 redirects". Returns the final reply, whatever its
  // status, with the number of redirects followed before it. With
  // Redirects::kHandBack nothing is followed: the first reply, a redirect
  // included, is the result.
  Result<HttpReply> Do(HttpRequest request, Redirects redirects = Redirects::kFollow);

 private:
  // Why the redirect from `from` (the hop that got it) to `target` is not
  // followed; empty when it is.
  std::string Refusal(const std::string& origin_text, const Url& from, const Url& target) const;

  Transport* transport_;
  RedirectPolicy policy_;
};

// Failure kind of a redirect that the client would not follow.
inline constexpr char kRedirectRefused[] = "RedirectRefused";

}  // namespace common::http

#endif  // COMMON_HTTP_CLIENT_H_
