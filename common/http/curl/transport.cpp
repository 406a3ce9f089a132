#include "common/http/curl/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/http/curl/certificate_store.h"
#include "common/http/curl/easy_pool.h"
#include "common/http/curl/preparation.h"
#include "common/http/curl/proxy.h"
#include "common/http/curl/reply_reader.h"
#include "common/http/curl/request_lines.h"
#include "common/http/curl/root_paths.h"
#include "common/http/curl/roots_file.h"
#include "common/http/curl/roots_share.h"
#include "common/http/curl/tls_context.h"
#include "common/http/curl/transfer_trace.h"
#include "common/http/gzip.h"
#include "common/http/url.h"

namespace common::http {
namespace {

using std::chrono::milliseconds;

// The state of one libcurl transfer, shared with its callbacks.
struct Transfer {
  ReplyReader reader;
  TlsWatch tls;
  char error[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;
  // Verification failed for want of a trusted issuer.
  bool issuer_not_found = false;
  // libcurl kept the transfer's last connection open.
  bool connection_kept = false;
  // The proxy's answer to the tunnel request (CONNECT); 0 when none was made.
  long tunnel_status = 0;
};

// Whether a transfer that ended with `code` failed before any byte of the
// request was written: no name, no connection, a tunnel the proxy refused,
// or a TLS handshake that failed.
bool EndedBeforeTheRequest(const Transfer& transfer, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return true;
    default: break;
  }
  if (transfer.tls.timed_out) return true;
  return transfer.tunnel_status != 0 &&
         (transfer.tunnel_status < 200 || transfer.tunnel_status > 299);
}

// libcurl callbacks return a value that libcurl takes as "stop" when the
// transfer must end; no exception may leave them, since they are called
// from C.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t length = size * count;
  return static_cast<ReplyReader*>(user)->TakeHeaderLine({data, length}) ? length : 0;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t length = size * count;
  return static_cast<ReplyReader*>(user)->TakeBody({data, length}) ? length : 0;
}

// What one transfer verifies with: the share of its roots, held until the
// transfer has ended and its handle is detached from the share, and a
// reference to the share's store.
struct TransferTrust {
  std::shared_ptr<RootsShare> share;
  CertificateStore store;
};

// A request checked and made ready for libcurl.
struct ReadyRequest {
  Url url;
  bool add_gzip = false;
  Slist headers;
  // The time limit of the exchange (the timeout or the time left until the
  // deadline, whichever is shorter); zero or less: none.
  milliseconds limit{0};
};

// Checks `request` and builds its header lines. The failure carries its kind
// and cause, to be put in the exchange's error text.
Result<ReadyRequest> Ready(const HttpRequest& request) {
  Result<Url> url = ParseUrl(request.url);
  if (!url.ok()) return Status::Error(kNetworkError, url.status().message());
  if (url->scheme != "https" && url->scheme != "http") {
    return Status::Error(kNetworkError, "unsupported protocol scheme \"" + url->scheme + "\"");
  }
  if (url->host.empty()) return Status::Error(kNetworkError, "no Host in request URL");
  if (!IsToken(request.method)) {
    return Status::Error(kNetworkError, "invalid method \"" + request.method + "\"");
  }
  const std::string host = request.host.empty() ? url->host : request.host;
  if (!IsFieldValue(host)) return Status::Error(kNetworkError, "invalid Host header");

  milliseconds limit = request.timeout;
  if (request.deadline) {
    auto remaining = std::chrono::ceil<milliseconds>(*request.deadline - Clock::now());
    if (remaining.count() <= 0) return Status::Error(kTimeoutError, "context deadline exceeded");
    if (limit.count() <= 0 || remaining < limit) limit = remaining;
  }
  const bool add_gzip = WantsGzip(request);
  Result<std::vector<std::string>> lines = RequestHeaderLines(request, host, add_gzip);
  if (!lines.ok()) return lines.status();
  Result<Slist> headers = ToSlist(*lines);
  if (!headers.ok()) return headers.status();
  return ReadyRequest{std::move(url).value(), add_gzip, std::move(headers).value(), limit};
}

// What is left of the time limit `limit` of a run that began at `began`:
// `limit` itself when there is none (zero or less), nothing when it has run
// out.
std::optional<milliseconds> TimeLeft(milliseconds limit, Clock::time_point began) {
  if (limit.count() <= 0) return limit;
  const milliseconds left = limit - std::chrono::ceil<milliseconds>(Clock::now() - began);
  if (left.count() <= 0) return std::nullopt;
  return left;
}

// The reply of a finished transfer, or the failure of the exchange.
Result<HttpReply> ReplyOf(Transfer& transfer, const HttpRequest& request, bool add_gzip) {
  auto fail = [&request](const std::string& kind, std::string_view cause) -> Result<HttpReply> {
    return Status::Error(kind, ExchangeErrorText(request.method, request.url, cause));
  };
  const CURLcode code = transfer.code;
  HttpReply& reply = transfer.reader.reply();
  if (code != CURLE_OK) {
    std::string cause = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(code);
    const char* kind = code == CURLE_OPERATION_TIMEDOUT ? kTimeoutError : kNetworkError;
    if (transfer.tls.timed_out) {
      cause = "TLS handshake timeout";
      kind = kTimeoutError;
    } else if (!transfer.tls.lookup_refusal.empty()) {
      cause = transfer.tls.lookup_refusal;
    } else if (transfer.reader.stop() != ReplyReader::Stop::kNone) {
      std::tie(kind, cause) = StopCause(transfer.reader.stop());
    }
    // A body cut off at the limit is not worth keeping.
    if (std::string_view(kind) == kReplyTooLarge) reply.body = std::string();
    if (!transfer.reader.headers_complete()) {
      if (!EndedBeforeTheRequest(transfer, code)) return fail(kind, cause);
      return Status::WithDetail(kind, ExchangeErrorText(request.method, request.url, cause),
                                NothingSent{});
    }
    reply.body_error = Status::Error(kind, cause);
  } else if (!transfer.reader.headers_complete()) {
    return fail(kNetworkError, "malformed HTTP response");
  }
  reply.request_method = request.method;
  reply.request_url = request.url;
  if (add_gzip) DecodeGzipReply(&reply);
  return std::move(reply);
}

}  // namespace

class CurlTransport::Impl {
 public:
  explicit Impl(CurlTransportOptions options)
      : options_(options), pool_(EasyPool::kDefaultMaxIdle, options.trace) {}

  Result<HttpReply> Send(const HttpRequest& request, const NetworkSettings& settings);
  void Prepare(const std::string& url, const NetworkSettings& settings) noexcept;

 private:
  // The roots that `locations` call for (root_paths.h), with the system's
  // bundle added once the system's folder fell short.
  RootPaths CurrentRoots(const TrustedRootLocations& locations) const;
  // What a transfer trusting `roots` verifies with: their share, among the
  // few kept (roots_share.h), and its store. Fails when the roots' files
  // cannot be used (roots_file.h) or loaded, or no libcurl share can be made.
  Result<TransferTrust> TrustFor(const RootPaths& roots);
  // Waits for a preparation of the host of `ready` in flight, within its
  // time limit (or the connect limit when it has none); what is left of the
  // limit after the wait.
  milliseconds WaitForPreparation(const ReadyRequest& ready);
  // Runs the transfers of one exchange: the first, trusting `roots` through
  // `trust` (made from them), and, only when a handshake through the
  // system's folder alone found no issuer, one more with its fallback
  // bundle. Fails when no libcurl handle could be made.
  Result<std::unique_ptr<Transfer>> RunTrustAttempts(const HttpRequest& request,
                                                     const std::string& proxy, RootPaths roots,
                                                     TransferTrust trust, milliseconds limit,
                                                     curl_slist* headers);
  // Sets on `easy` every option of a transfer of `request` through `proxy`
  // (empty: direct) in `share`: the request lines, the reply reader and TLS
  // watch of `transfer`, the protocol, the time limits and the keep-alive.
  void Configure(CURL* easy, const HttpRequest& request, const std::string& proxy,
                 const RootsShare& share, milliseconds total_limit, curl_slist* headers,
                 Transfer* transfer);
  // Runs one transfer on a pooled handle, leaving its outcome in `transfer`;
  // a `preparation` makes it stop before the request (preparation.h).
  // `label` names it in the trace. False when no libcurl handle could be
  // made.
  bool Perform(const HttpRequest& request, std::string_view label, const std::string& proxy,
               const TransferTrust& trust, milliseconds total_limit, curl_slist* headers,
               Transfer* transfer, PreparationWatch* preparation = nullptr);
  // The preparation's transfer for `url`: connects as a request would,
  // offering HTTP/2, and stops before the request. Whether it left a
  // connection open (over HTTP/2).
  bool RunPreparation(const std::string& url, const Url& parsed, const NetworkSettings& settings);

  const CurlTransportOptions options_;
  RootsShareCache shares_;
  EasyPool pool_;
  // Set once a handshake through the system's folder alone found no issuer:
  // from then on the system's bundle is loaded as well.
  std::atomic<bool> folders_fell_short_{false};
  // Last, so that it is destroyed first: its threads use the members above.
  Preparations preparations_{options_.idle_connection_timeout};
};

RootPaths CurlTransport::Impl::CurrentRoots(const TrustedRootLocations& locations) const {
  RootPaths roots = RootPathsFor(locations);
  if (folders_fell_short_.load(std::memory_order_relaxed)) roots = roots.WithFallback();
  return roots;
}

Result<TransferTrust> CurlTransport::Impl::TrustFor(const RootPaths& roots) {
  Result<OpenedRoots> opened = OpenRoots(roots);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<RootsShare> share = shares_.Get(opened->identity);
  if (share->share() == nullptr) {
    return Status::Error(kNetworkError, "cannot create a libcurl share");
  }
  Result<CertificateStore> store = share->Store(*opened);
  if (!store.ok()) return store.status();
  return TransferTrust{std::move(share), std::move(store).value()};
}

void CurlTransport::Impl::Configure(CURL* easy, const HttpRequest& request,
                                    const std::string& proxy, const RootsShare& share,
                                    milliseconds total_limit, curl_slist* headers,
                                    Transfer* transfer) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as signed
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share.share());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  SetMethodAndBody(easy, request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);         // the Client follows redirects
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is undone here
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->reader);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->reader);
  WatchTls(easy, &transfer->tls);

  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options_.idle_connection_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, options_.max_idle_connections);

  // The proxy decision is made here from the settings; the empty NO_PROXY
  // keeps libcurl from applying its own reading of the variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool CurlTransport::Impl::Perform(const HttpRequest& request, std::string_view label,
                                  const std::string& proxy, const TransferTrust& trust,
                                  milliseconds total_limit, curl_slist* headers, Transfer* transfer,
                                  PreparationWatch* preparation) {
  CURL* easy = pool_.Acquire();
  if (easy == nullptr) return false;
  transfer->tls.easy = easy;
  transfer->tls.roots = trust.store.get();
  transfer->tls.limit = options_.tls_handshake_timeout;
  Configure(easy, request, proxy, *trust.share, total_limit, headers, transfer);
  if (preparation != nullptr) {
    preparation->tls = &transfer->tls;
    StopBeforeRequest(easy, preparation);
  }
  transfer->code = curl_easy_perform(easy);
  transfer->issuer_not_found = IssuerNotFound(easy, transfer->code);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &transfer->tunnel_status);
  curl_socket_t kept = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept);
  transfer->connection_kept = kept != CURL_SOCKET_BAD;
  if (options_.trace != nullptr) TraceTransfer(*options_.trace, easy, label, request.url);
  pool_.Release(easy);
  return true;
}

milliseconds CurlTransport::Impl::WaitForPreparation(const ReadyRequest& ready) {
  // A connection being prepared for this host is waited for, not doubled;
  // the wait counts against the exchange's time limit.
  const Clock::time_point began = Clock::now();
  preparations_.WaitFor(PreparationKey(ready.url),
                        began + (ready.limit.count() > 0 ? ready.limit : options_.connect_timeout));
  if (ready.limit.count() <= 0) return ready.limit;
  return std::max(milliseconds(1),
                  ready.limit - std::chrono::ceil<milliseconds>(Clock::now() - began));
}

Result<std::unique_ptr<Transfer>> CurlTransport::Impl::RunTrustAttempts(
    const HttpRequest& request, const std::string& proxy, RootPaths roots, TransferTrust trust,
    milliseconds limit, curl_slist* headers) {
  const Clock::time_point started = Clock::now();
  std::unique_ptr<Transfer> transfer;
  for (;;) {
    transfer = std::make_unique<Transfer>();
    if (!Perform(request, request.method, proxy, trust, limit, headers, transfer.get())) {
      return Status::Error(kNetworkError, "cannot create a libcurl handle");
    }
    if (!transfer->issuer_not_found || roots.fallback_bundle.empty()) break;
    // The system's folder lacks a root that its bundle may hold. The
    // handshake failed before anything was sent, so the exchange is tried
    // once more, and every later one from the start, with the bundle added
    // (which leaves no fallback: there is no third attempt).
    folders_fell_short_.store(true, std::memory_order_relaxed);
    const std::optional<milliseconds> left = TimeLeft(limit, started);
    if (!left) break;
    limit = *left;
    roots = roots.WithFallback();
    Result<TransferTrust> fallback = TrustFor(roots);
    if (!fallback.ok()) return fallback.status();
    trust = std::move(fallback).value();
  }
  return transfer;
}

Result<HttpReply> CurlTransport::Impl::Send(const HttpRequest& request,
                                            const NetworkSettings& settings) {
  auto fail = [&request](const std::string& kind, std::string_view cause) -> Result<HttpReply> {
    return Status::Error(kind, ExchangeErrorText(request.method, request.url, cause));
  };
  Result<ReadyRequest> ready = Ready(request);
  if (!ready.ok()) return fail(ready.status().kind(), ready.status().message());
  const std::string proxy = settings.proxy.ProxyFor(ready->url);
  const RootPaths roots = CurrentRoots(settings.roots);
  // Made before the wait, so that roots that cannot be used fail the
  // exchange at once.
  Result<TransferTrust> trust = TrustFor(roots);
  if (!trust.ok()) return fail(kNetworkError, trust.status().message());
  const milliseconds limit = WaitForPreparation(*ready);
  Result<std::unique_ptr<Transfer>> transfer = RunTrustAttempts(
      request, proxy, roots, std::move(trust).value(), limit, ready->headers.get());
  if (!transfer.ok()) return fail(kNetworkError, transfer.status().message());
  if ((*transfer)->code == CURLE_OK) preparations_.Used(PreparationKey(ready->url));
  return ReplyOf(**transfer, request, ready->add_gzip);
}

void CurlTransport::Impl::Prepare(const std::string& url,
                                  const NetworkSettings& settings) noexcept {
  // Only a head start: any failure here leaves the request to connect itself.
  try {
    Result<Url> parsed = ParseUrl(url);
    if (!parsed.ok() || parsed->scheme != "https" || parsed->host.empty()) return;
    const std::string key = PreparationKey(*parsed);
    preparations_.Start(key, [this, url, parsed = std::move(parsed).value(), settings] {
      return RunPreparation(url, parsed, settings);
    });
  } catch (...) {
  }
}

bool CurlTransport::Impl::RunPreparation(const std::string& url, const Url& parsed,
                                         const NetworkSettings& settings) {
  const std::string proxy = settings.proxy.ProxyFor(parsed);
  const Result<TransferTrust> trust = TrustFor(CurrentRoots(settings.roots));
  if (!trust.ok()) return false;
  // Set up as a GET of the URL, so that libcurl finds the connection fit for
  // the request that follows; the GET itself is never sent.
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  Transfer transfer;
  PreparationWatch preparation;
  if (!Perform(request, "prepare", proxy, *trust,
               options_.connect_timeout + options_.tls_handshake_timeout, nullptr, &transfer,
               &preparation)) {
    return false;
  }
  // The transfer's last connection is still open only when libcurl kept it.
  return transfer.connection_kept;
}

CurlTransport::CurlTransport(CurlTransportOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

CurlTransport::~CurlTransport() = default;

Result<HttpReply> CurlTransport::Send(const HttpRequest& request, const NetworkSettings& settings) {
  return impl_->Send(request, settings);
}

void CurlTransport::Prepare(const std::string& url, const NetworkSettings& settings) noexcept {
  impl_->Prepare(url, settings);
}

}  // namespace common::http
