// The HTTPS transport on libcurl that both cloud clients use underneath.
//
// Each call takes the network settings to use (network_settings.h): the
// proxies (proxy.h) and the trusted-root overrides SSL_CERT_FILE and
// SSL_CERT_DIR (root_paths.h: without them the host image's roots, looked up
// in its hashed folder where it is in step with its bundle; a handshake
// through that folder that finds no issuer is tried once more with the
// bundle added, which is safe because nothing was sent yet). TLS runs at
// OpenSSL's security level 2 (tls_context.h). It offers HTTP/2 through ALPN
// with HTTP/1.1 as fallback, never sends "Expect", asks for gzip replies
// ("Accept-Encoding: gzip") unless the request names an encoding, asks for a
// range or is a HEAD, and then undoes the gzip itself (dropping
// Content-Encoding and Content-Length from the reply). Request header names
// go on the wire as given; the Host line comes from the request's `host`
// (request_lines.h).
//
// Connections, TLS sessions and name lookups are kept in one libcurl share per
// set of trusted roots (a connection or session verified against other roots
// is never reused), so they serve across calls and invocations. Each set of
// roots is loaded once into one store that every connection's TLS context
// takes (certificate_store.h). Sets are told apart by the identity of their
// files, not by how the paths are spelt, and only the shares of the last few
// used are kept (roots_share.h): the share let go closes its connections. A
// roots file that is not a regular file of bounded size, or a folder that is
// not a directory, fails the exchange before anything is read
// (roots_file.h); an entry of a hashed folder that is not such a file fails
// the handshake that looks it up (hashed_folder_lookup.h), with nothing sent
// and no second attempt. libcurl handles are pooled (easy_pool.h). Safe to
// use from several threads at once.
#ifndef COMMON_HTTP_CURL_TRANSPORT_H_
#define COMMON_HTTP_CURL_TRANSPORT_H_

#include <chrono>
#include <memory>
#include <string>

#include "common/http/curl/network_settings.h"
#include "common/http/transport.h"
#include "common/trace_log.h"

namespace common::http {

struct CurlTransportOptions {
  std::chrono::milliseconds connect_timeout{30000};
  // Limit on the TLS handshake with the server, counted from its start.
  std::chrono::milliseconds tls_handshake_timeout{10000};
  std::chrono::seconds tcp_keepalive{30};
  std::chrono::seconds idle_connection_timeout{90};
  long max_idle_connections = 100;
  // Where each transfer's step goes (transfer_trace.h), and libcurl's
  // initialisation's; none: nowhere. Must outlive the transport.
  const TraceLog* trace = nullptr;
};

// Not a Transport itself: every call names its network settings. A
// BoundTransport (bound_transport.h) fixes them for an invocation.
class CurlTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport();
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // One exchange. Fails with kNetworkError, or kTimeoutError when a limit
  // (request timeout, deadline, connect or TLS handshake limit) ran out,
  // before the reply headers arrived; the message is
  // `Get "https://host/path": <cause>`. After the headers, a failure
  // leaves the reply with `body_error` set and the body read so far; so does
  // a gzip body that does not decode (kind kGzipError), and a reply past the
  // limits of reply_limits.h (kind kReplyTooLarge: reading stops at once and
  // the body is dropped; headers past their limit fail the exchange).
  // Proxies and trusted roots come from `settings`.
  Result<HttpReply> Send(const HttpRequest& request, const NetworkSettings& settings);

  // Starts preparing, on a thread of its own, what a request to `url` (https
  // only) is about to need: name lookup, connect, proxy tunnel and TLS
  // handshake with the settings a request would have (`settings`), stopping
  // before any request byte goes out (preparation.h). Over HTTP/2 the
  // connection is kept for the request; over HTTP/1.1 no connection is kept,
  // only its TLS session, which the request's own connection resumes. Does
  // nothing when a connection to the host is open or being prepared. A Send
  // to the host waits for a preparation in flight (within the request's time
  // limit). Never fails: without a thread, or on any other trouble, the
  // request connects by itself.
  void Prepare(const std::string& url, const NetworkSettings& settings) noexcept;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_TRANSPORT_H_
