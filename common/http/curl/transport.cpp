#include "common/http/curl/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/http/client.h"
#include "common/http/curl/connection_warmup.h"
#include "common/http/curl/exchange_trace.h"
#include "common/http/curl/proxy.h"
#include "common/http/curl/root_store.h"
#include "common/http/curl/roots_file.h"
#include "common/http/curl/trust_set.h"
#include "common/http/curl/trusted_roots.h"
#include "common/http/gzip.h"
#include "common/http/reply_limits.h"
#include "common/http/url.h"
#include "common/trace_log.h"

namespace common::http {
namespace {

using std::chrono::milliseconds;

// Idle libcurl handles kept for reuse; one per thread that sends at once.
constexpr size_t kMaxPooledHandles = 16;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TraceStep("curl_global_init begins");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TraceStep("curl_global_init done");
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Field values may hold anything but control characters (tab excepted), so
// that no value can end its line and smuggle in another header.
bool IsFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// Blanks at both ends, and a line end left at the end, are not part of a
// header's name or value.
std::string_view TrimSpace(std::string_view text) { return TrimEnd(Trim(text), " \t\r\n"); }

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  HttpReply reply;
  bool in_headers = false;
  std::vector<Headers::Entry> fields;  // of the header block being read
  bool headers_complete = false;       // the final (non-1xx) header block ended
  milliseconds tls_limit{0};
  std::optional<Clock::time_point> tls_started;
  bool tls_done = false;
  bool tls_timed_out = false;
  size_t header_bytes = 0;
  // Why a callback stopped the transfer; kNone when none did. Set without
  // allocating, inside the callbacks.
  enum class Stop { kNone, kHeadersTooLarge, kBodyTooLarge, kCallbackFailed } stop = Stop::kNone;
  char error[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;
  // Verification failed for want of a trusted issuer.
  bool issuer_not_found = false;
  // The process's store of the exchange's trusted roots.
  X509_STORE* roots = nullptr;
  // Set at the end of a TLS handshake: the server chose HTTP/2 by ALPN.
  bool multiplexed = false;
  // Set at the end of a TLS handshake: its session cannot be resumed yet (a
  // TLS 1.3 server sends its session tickets after the handshake).
  bool ticket_pending = false;
  // The sockets libcurl opened for the exchange (the last few).
  static constexpr size_t kTrackedSockets = 4;
  curl_socket_t sockets[kTrackedSockets] = {CURL_SOCKET_BAD, CURL_SOCKET_BAD, CURL_SOCKET_BAD,
                                            CURL_SOCKET_BAD};
  size_t sockets_opened = 0;
};

// Verification results that a root missing from the trusted set explains.
bool IsIssuerNotFound(long verify_result) {
  return verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify_result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verify_result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

// Records why a callback ends the transfer; the first reason is kept.
void StopTransfer(Exchange* exchange, Exchange::Stop reason) noexcept {
  if (exchange->stop == Exchange::Stop::kNone) exchange->stop = reason;
}

// The failure kind and cause of a transfer that a callback stopped.
std::pair<const char*, std::string> StopCause(Exchange::Stop stop) {
  switch (stop) {
    case Exchange::Stop::kHeadersTooLarge:
      return {kReplyTooLarge,
              "reply headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes"};
    case Exchange::Stop::kBodyTooLarge:
      return {kReplyTooLarge,
              "reply body larger than " + std::to_string(kMaxReceivedBodyBytes) + " bytes"};
    case Exchange::Stop::kCallbackFailed:
    case Exchange::Stop::kNone: break;
  }
  return {kNetworkError, "out of memory while reading the reply"};
}

void StartHeaderBlock(Exchange* exchange, std::string_view status_line) {
  HttpReply& reply = exchange->reply;
  reply.headers = Headers();
  exchange->fields.clear();
  reply.status = 0;
  reply.reason.clear();
  exchange->in_headers = true;
  exchange->headers_complete = false;
  // "HTTP/1.1 502 Bad Gateway", "HTTP/2 200 "
  size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = status_line.substr(space + 1);
  int status = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  reply.status = digits == 3 ? status : 0;
  reply.reason = std::string(TrimSpace(rest.substr(digits)));
}

void TakeHeaderLine(Exchange* exchange, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    StartHeaderBlock(exchange, line);
  } else if (line.empty()) {
    if (exchange->in_headers) {
      for (const auto& [name, value] : exchange->fields) exchange->reply.headers.Add(name, value);
      exchange->fields.clear();
      exchange->headers_complete = exchange->reply.status >= 200;
    }
    exchange->in_headers = false;
  } else if (exchange->in_headers) {
    std::vector<Headers::Entry>& fields = exchange->fields;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      // A folded continuation line extends the previous value.
      fields.back().second += " ";
      fields.back().second += TrimSpace(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      fields.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    }
  }
  // Lines after the final header block are trailers; they are not kept.
}

// libcurl callbacks return a value that libcurl takes as "stop" when the
// exchange must end; no exception may leave them, since they are called
// from C.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->header_bytes += length;
  if (exchange->header_bytes > kMaxHeaderBytes) {
    StopTransfer(exchange, Exchange::Stop::kHeadersTooLarge);
    return 0;
  }
  try {
    TakeHeaderLine(exchange, std::string_view(data, length));
  } catch (...) {
    StopTransfer(exchange, Exchange::Stop::kCallbackFailed);
    return 0;
  }
  return length;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string& body = exchange->reply.body;
  if (length > kMaxReceivedBodyBytes - std::min(body.size(), kMaxReceivedBodyBytes)) {
    StopTransfer(exchange, Exchange::Stop::kBodyTooLarge);
    return 0;
  }
  try {
    body.append(data, length);
  } catch (...) {
    StopTransfer(exchange, Exchange::Stop::kCallbackFailed);
    return 0;
  }
  return length;
}

// OpenSSL's security level for every handshake: TLS 1.2 or newer, keys of
// 112-bit strength or more, no SHA-1 signatures. Debian's openssl.cnf sets
// the same; the rule reads no configuration file, so it sets it itself.
constexpr int kTlsSecurityLevel = 2;

// The index of the Exchange on each TLS context libcurl makes.
int ExchangeIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Whether the connection's session can be resumed: under TLS 1.3 once a
// session ticket came (the session id that a TLS 1.3 ServerHello echoes
// resumes nothing), under TLS 1.2 as the handshake left it.
bool HasSessionToResume(const SSL* tls) {
  SSL_SESSION* session = SSL_get_session(tls);
  if (session == nullptr) return false;
  if (SSL_version(tls) >= TLS1_3_VERSION) return SSL_SESSION_has_ticket(session) == 1;
  return SSL_SESSION_is_resumable(session) == 1;
}

// OpenSSL's report of handshake progress: notes the protocol the server
// chose once the handshake is done, and whether a fresh session's ticket is
// still to come. The context then forgets the exchange:
// OpenSSL reports again for messages after the handshake (session tickets),
// which may come while another exchange uses the connection.
void OnTlsInfo(const SSL* tls, int where, int) noexcept {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  SSL_CTX* context = SSL_get_SSL_CTX(tls);
  auto* exchange = static_cast<Exchange*>(SSL_CTX_get_ex_data(context, ExchangeIndex()));
  if (exchange == nullptr) return;
  SSL_CTX_set_ex_data(context, ExchangeIndex(), nullptr);
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(tls, &protocol, &length);
  exchange->multiplexed = std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
  exchange->ticket_pending = SSL_session_reused(tls) == 0 && !HasSessionToResume(tls);
}

// Called by libcurl just before a TLS handshake starts, on the context it
// made for the connection: the process's root store replaces the context's
// empty one (libcurl is given no root file or folder of its own, so it loads
// nothing into it).
CURLcode OnTlsContext(CURL*, void* ssl_ctx, void* user) noexcept {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_security_level(context, kTlsSecurityLevel);
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->roots == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(context, exchange->roots);
  if (ExchangeIndex() < 0 || SSL_CTX_set_ex_data(context, ExchangeIndex(), exchange) != 1) {
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(context, &OnTlsInfo);
  exchange->tls_started = Clock::now();
  exchange->tls_done = false;
  return CURLE_OK;
}

// Called by libcurl at least once a second during the exchange: enforces the
// TLS handshake limit, which libcurl has no option for.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->tls_started || exchange->tls_done) return 0;
  curl_off_t handshake_done_us = 0;
  curl_easy_getinfo(exchange->easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done_us);
  if (handshake_done_us > 0) {
    exchange->tls_done = true;
    return 0;
  }
  if (Clock::now() - *exchange->tls_started > exchange->tls_limit) {
    exchange->tls_timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

bool WantsGzip(const HttpRequest& request) {
  return !request.headers.Has("Accept-Encoding") && !request.headers.Has("Range") &&
         request.method != "HEAD";
}

// The header lines handed to libcurl: the request's own, the Host line once,
// and blank overrides that stop libcurl from adding headers of its own.
Result<Slist> BuildHeaderList(const HttpRequest& request, const std::string& host, bool add_gzip) {
  std::vector<std::string> lines;
  lines.push_back("Host: " + host);
  for (const auto& [name, value] : request.headers.entries()) {
    // The Host line comes from `host`; libcurl sizes the body itself; an
    // "Expect" is never sent.
    if (EqualsIgnoringAsciiCase(name, "Host") || EqualsIgnoringAsciiCase(name, "Content-Length") ||
        EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
        EqualsIgnoringAsciiCase(name, "Expect")) {
      continue;
    }
    if (!IsToken(name))
      return Status::Error(kNetworkError, "invalid header field name \"" + name + "\"");
    if (!IsFieldValue(value)) {
      return Status::Error(kNetworkError, "invalid header field value for \"" + name + "\"");
    }
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (add_gzip) lines.push_back("Accept-Encoding: gzip");
  lines.push_back("Expect:");
  if (!request.headers.Has("Accept")) lines.push_back("Accept:");
  if (!request.headers.Has("Content-Type")) lines.push_back("Content-Type:");

  Slist list;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return Status::Error(kNetworkError, "out of memory building the request");
    list.release();
    list.reset(grown);
  }
  return list;
}

void SetMethodAndBody(CURL* easy, const HttpRequest& request) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Verification on, against the store OnTlsContext installs: libcurl gets no
// root file or folder (so that its compiled-in default paths, the build
// machine's, never apply and it loads nothing itself) and caches no store of
// its own.
void SetVerification(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

// How long to wait for a session ticket: twice the handshake (which took at
// least one round trip; the ticket follows the handshake by about one), within
// bounds.
milliseconds TicketWait(CURL* easy) {
  curl_off_t connected_us = 0;
  curl_off_t handshaken_us = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshaken_us);
  const milliseconds handshake(std::max<curl_off_t>(handshaken_us - connected_us, 0) / 1000);
  return std::clamp(2 * handshake, milliseconds(2), milliseconds(200));
}

// Called by libcurl for each socket it opens for an exchange: notes it, so
// that a warm-up can wait on its connection's socket.
int OnSocketOpened(void* user, curl_socket_t socket, curlsocktype) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->sockets[exchange->sockets_opened++ % Exchange::kTrackedSockets] = socket;
  return CURL_SOCKOPT_OK;
}

// The socket of `exchange` bound to `local_port`, or CURL_SOCKET_BAD.
curl_socket_t SocketAtLocalPort(const Exchange& exchange, int local_port) {
  for (curl_socket_t socket : exchange.sockets) {
    if (socket == CURL_SOCKET_BAD) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int port = -1;
    if (address.ss_family == AF_INET) {
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    if (port == local_port) return socket;
  }
  return CURL_SOCKET_BAD;
}

// Ends a warm-up transfer once it is connected, before any request. libcurl
// keeps a multiplexed (HTTP/2) connection for the request. A serial one
// (HTTP/1.1) it closes, reading first what the server has sent: a TLS 1.3
// session ticket found there goes into the share, and the request's own
// connection resumes that session instead of a second full handshake. The
// ticket follows the handshake by about a round trip, so the warm-up waits
// for the connection to turn readable first (at most TicketWait).
int StopBeforeRequest(void* user, char*, char*, int, int local_port) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->multiplexed && exchange->ticket_pending) {
    const curl_socket_t socket = SocketAtLocalPort(*exchange, local_port);
    if (socket != CURL_SOCKET_BAD) {
      pollfd readable{socket, POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(TicketWait(exchange->easy).count()));
    }
  }
  return CURL_PREREQFUNC_ABORT;
}

// What one exchange verifies with: the trust set of its roots, held until the
// exchange has ended and its handle is detached from the set's share, and a
// reference to the set's store.
struct Trust {
  std::shared_ptr<TrustSet> set;
  RootStore store;
};

}  // namespace

class CurlTransport::Impl {
 public:
  explicit Impl(CurlTransportOptions options) : options_(options) { InitCurlOnce(); }

  ~Impl() {
    for (auto& [host, warmup] : warmup_threads_) warmup.join();
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
    trust_sets_.Clear();
  }

  Result<HttpReply> Send(const HttpRequest& request);
  void OpenAhead(const std::string& url) noexcept;

  CurlTransportStats stats() const {
    return {exchanges_.load(std::memory_order_relaxed),
            new_connections_.load(std::memory_order_relaxed)};
  }

 private:
  // The roots to trust now (trusted_roots.h), with the system's bundle added
  // once the system's folder fell short.
  TrustedRoots CurrentRoots() const;
  // What an exchange trusting `roots` verifies with: their trust set, among
  // the few kept (trust_set.h), and its store. Fails when the roots' files
  // cannot be used (roots_file.h) or loaded, or no libcurl share can be made.
  Result<Trust> TrustFor(const TrustedRoots& roots);
  CURL* Acquire();
  void Release(CURL* easy);
  void Configure(CURL* easy, const HttpRequest& request, const std::string& proxy,
                 const TrustSet& trust, milliseconds total_limit, curl_slist* headers,
                 Exchange* exchange);
  // Runs one exchange on a pooled handle, leaving its outcome in
  // `exchange`; false when no libcurl handle could be made.
  bool Perform(const HttpRequest& request, const std::string& proxy, const TrustSet& trust,
               milliseconds total_limit, curl_slist* headers, Exchange* exchange);
  // Prepares what a request to `url` will need: connects as a request would,
  // offering HTTP/2, and stops before the request (StopBeforeRequest): over
  // HTTP/2 libcurl keeps the connection for the request, over HTTP/1.1 the
  // TLS session is kept to be resumed. Whether a connection was left open.
  bool Warm(const std::string& url, const Url& parsed);

  const CurlTransportOptions options_;
  TrustSetCache trust_sets_;
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;
  std::atomic<uint64_t> exchanges_{0};
  std::atomic<uint64_t> new_connections_{0};
  // Set once a handshake through the system's folder alone found no issuer:
  // from then on the system's bundle is loaded as well.
  std::atomic<bool> folders_fell_short_{false};
  WarmupBook warmups_{options_.idle_connection_timeout};
  std::mutex warmup_threads_mutex_;
  // The thread of each host's latest warm-up: joined when the next one for
  // the host starts (it has finished by then) or at destruction, so that a
  // long-lived process keeps at most one per host.
  std::map<std::string, std::thread> warmup_threads_;
};

namespace {

// The host key of the warm-up bookkeeping: the host as connected to.
std::string WarmupKey(const Url& url) { return url.Hostname() + ":" + url.PortOrDefault(); }

}  // namespace

void CurlTransport::Impl::OpenAhead(const std::string& url) noexcept {
  // Only a head start: any failure here leaves the request to connect itself.
  std::string key;
  try {
    Result<Url> parsed = ParseUrl(url);
    if (!parsed.ok() || parsed->scheme != "https" || parsed->host.empty()) return;
    key = WarmupKey(*parsed);
    if (!warmups_.Claim(key)) return;
    std::lock_guard<std::mutex> lock(warmup_threads_mutex_);
    std::thread& latest = warmup_threads_[key];
    if (latest.joinable()) latest.join();  // its warm-up has finished: Claim said so
    latest = std::thread([this, url, parsed = std::move(parsed).value(), key] {
      bool open = false;
      try {
        open = Warm(url, parsed);
      } catch (...) {
      }
      warmups_.Finish(key, open);
    });
  } catch (...) {
    // No thread was started (or nothing was claimed): nobody may wait for it.
    if (!key.empty()) warmups_.Finish(key, false);
  }
}

bool CurlTransport::Impl::Warm(const std::string& url, const Url& parsed) {
  const std::string proxy = ProxySettings::FromEnvironment().ProxyFor(parsed);
  const Result<Trust> trust = TrustFor(CurrentRoots());
  if (!trust.ok()) return false;
  CURL* easy = Acquire();
  if (easy == nullptr) return false;
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  Exchange exchange;
  exchange.easy = easy;
  exchange.roots = trust->store.get();
  exchange.tls_limit = options_.tls_handshake_timeout;
  // Set up as a GET of the URL, so that libcurl finds the connection fit for
  // the request that follows; the GET itself is never sent.
  Configure(easy, request, proxy, *trust->set,
            options_.connect_timeout + options_.tls_handshake_timeout, nullptr, &exchange);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &StopBeforeRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);
  curl_easy_perform(easy);
  // The transfer's last connection is still open only when libcurl kept it.
  curl_socket_t kept = CURL_SOCKET_BAD;
  curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept);
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  TraceExchange(easy, "warm-up", request.url);
  Release(easy);
  new_connections_.fetch_add(static_cast<uint64_t>(std::max(connects, 0L)),
                             std::memory_order_relaxed);
  return kept != CURL_SOCKET_BAD;
}

TrustedRoots CurlTransport::Impl::CurrentRoots() const {
  TrustedRoots roots = TrustedRootsFromEnvironment();
  if (folders_fell_short_.load(std::memory_order_relaxed)) roots = roots.WithFallback();
  return roots;
}

Result<Trust> CurlTransport::Impl::TrustFor(const TrustedRoots& roots) {
  Result<OpenedRoots> opened = OpenRoots(roots);
  if (!opened.ok()) return opened.status();
  std::shared_ptr<TrustSet> set = trust_sets_.Get(opened->identity);
  if (set->share() == nullptr) return Status::Error(kNetworkError, "cannot create a libcurl share");
  Result<RootStore> store = set->Store(*opened);
  if (!store.ok()) return store.status();
  return Trust{std::move(set), std::move(store).value()};
}

CURL* CurlTransport::Impl::Acquire() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!idle_.empty()) {
      CURL* easy = idle_.back();
      idle_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void CurlTransport::Impl::Release(CURL* easy) {
  // Drops every pointer into the finished exchange, and into its trust set:
  // a set let go is closed once no exchange holds it, which needs its share
  // to be used by no handle.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (idle_.size() < kMaxPooledHandles) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void CurlTransport::Impl::Configure(CURL* easy, const HttpRequest& request,
                                    const std::string& proxy, const TrustSet& trust,
                                    milliseconds total_limit, curl_slist* headers,
                                    Exchange* exchange) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as signed
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, trust.share());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange->error);
  SetMethodAndBody(easy, request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);         // the Client follows redirects
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is undone here
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, exchange);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, exchange);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, exchange);

  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options_.idle_connection_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, options_.max_idle_connections);

  // The proxy decision is made here from the environment; the empty
  // NO_PROXY keeps libcurl from applying its own reading of the variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  SetVerification(easy);
}

bool CurlTransport::Impl::Perform(const HttpRequest& request, const std::string& proxy,
                                  const TrustSet& trust, milliseconds total_limit,
                                  curl_slist* headers, Exchange* exchange) {
  CURL* easy = Acquire();
  if (easy == nullptr) return false;
  exchange->easy = easy;
  exchange->tls_limit = options_.tls_handshake_timeout;
  Configure(easy, request, proxy, trust, total_limit, headers, exchange);
  exchange->code = curl_easy_perform(easy);
  if (exchange->code == CURLE_PEER_FAILED_VERIFICATION) {
    long result = X509_V_OK;
    long proxy_result = X509_V_OK;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
    curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_result);
    exchange->issuer_not_found = IsIssuerNotFound(result) || IsIssuerNotFound(proxy_result);
  }
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  TraceExchange(easy, request.method, request.url);
  Release(easy);
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  new_connections_.fetch_add(static_cast<uint64_t>(std::max(connects, 0L)),
                             std::memory_order_relaxed);
  return true;
}

Result<HttpReply> CurlTransport::Impl::Send(const HttpRequest& request) {
  auto fail = [&request](const char* kind, std::string_view cause) -> Result<HttpReply> {
    return Status::Error(kind, ExchangeErrorText(request.method, request.url, cause));
  };
  Result<Url> url = ParseUrl(request.url);
  if (!url.ok()) return fail(kNetworkError, url.status().message());
  if (url->scheme != "https" && url->scheme != "http") {
    return fail(kNetworkError, "unsupported protocol scheme \"" + url->scheme + "\"");
  }
  if (url->host.empty()) return fail(kNetworkError, "no Host in request URL");
  if (!IsToken(request.method))
    return fail(kNetworkError, "invalid method \"" + request.method + "\"");
  const std::string host = request.host.empty() ? url->host : request.host;
  if (!IsFieldValue(host)) return fail(kNetworkError, "invalid Host header");

  milliseconds total_limit = request.timeout;
  if (request.deadline) {
    auto remaining = std::chrono::ceil<milliseconds>(*request.deadline - Clock::now());
    if (remaining.count() <= 0) return fail(kTimeoutError, "context deadline exceeded");
    if (total_limit.count() <= 0 || remaining < total_limit) total_limit = remaining;
  }

  const bool add_gzip = WantsGzip(request);
  Result<Slist> headers = BuildHeaderList(request, host, add_gzip);
  if (!headers.ok()) return fail(kNetworkError, headers.status().message());

  const std::string proxy = ProxySettings::FromEnvironment().ProxyFor(*url);
  const TrustedRoots roots = CurrentRoots();
  Result<Trust> trust = TrustFor(roots);
  if (!trust.ok()) return fail(kNetworkError, trust.status().message());
  // A connection being opened ahead for this host is waited for, not
  // doubled; the wait counts against the exchange's time limit.
  const std::string warmup_key = WarmupKey(*url);
  const Clock::time_point wait_began = Clock::now();
  warmups_.WaitFor(warmup_key,
                   wait_began + (total_limit.count() > 0 ? total_limit : options_.connect_timeout));
  if (total_limit.count() > 0) {
    total_limit = std::max(
        milliseconds(1), total_limit - std::chrono::ceil<milliseconds>(Clock::now() - wait_began));
  }
  const Clock::time_point started = Clock::now();
  auto exchange = std::make_unique<Exchange>();
  exchange->roots = trust->store.get();
  if (!Perform(request, proxy, *trust->set, total_limit, headers->get(), exchange.get())) {
    return fail(kNetworkError, "cannot create a libcurl handle");
  }
  if (exchange->issuer_not_found && !roots.fallback_bundle.empty()) {
    // The system's folder lacks a root that its bundle may hold. The
    // handshake failed before anything was sent, so the exchange is tried
    // once more, and every later one from the start, with the bundle added.
    folders_fell_short_.store(true, std::memory_order_relaxed);
    milliseconds left = total_limit - std::chrono::ceil<milliseconds>(Clock::now() - started);
    if (total_limit.count() <= 0 || left.count() > 0) {
      trust = TrustFor(roots.WithFallback());
      if (!trust.ok()) return fail(kNetworkError, trust.status().message());
      exchange = std::make_unique<Exchange>();
      exchange->roots = trust->store.get();
      if (!Perform(request, proxy, *trust->set, total_limit.count() <= 0 ? total_limit : left,
                   headers->get(), exchange.get())) {
        return fail(kNetworkError, "cannot create a libcurl handle");
      }
    }
  }
  const CURLcode code = exchange->code;
  if (code == CURLE_OK) warmups_.Used(warmup_key);

  HttpReply& reply = exchange->reply;
  if (code != CURLE_OK) {
    std::string cause = exchange->error[0] != '\0' ? exchange->error : curl_easy_strerror(code);
    const char* kind = code == CURLE_OPERATION_TIMEDOUT ? kTimeoutError : kNetworkError;
    if (exchange->tls_timed_out) {
      cause = "TLS handshake timeout";
      kind = kTimeoutError;
    } else if (exchange->stop != Exchange::Stop::kNone) {
      std::tie(kind, cause) = StopCause(exchange->stop);
    }
    // A body cut off at the limit is not worth keeping.
    if (kind == kReplyTooLarge) reply.body = std::string();
    if (!exchange->headers_complete) return fail(kind, cause);
    reply.body_error = Status::Error(kind, cause);
  } else if (!exchange->headers_complete) {
    return fail(kNetworkError, "malformed HTTP response");
  }
  reply.request_method = request.method;
  reply.request_url = request.url;
  if (add_gzip) DecodeGzipReply(&reply);
  return std::move(reply);
}

CurlTransport::CurlTransport(CurlTransportOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

CurlTransport::~CurlTransport() = default;

Result<HttpReply> CurlTransport::Send(const HttpRequest& request) { return impl_->Send(request); }

void CurlTransport::OpenAhead(const std::string& url) noexcept { impl_->OpenAhead(url); }

CurlTransportStats CurlTransport::stats() const { return impl_->stats(); }

CurlTransport& DefaultCurlTransport() {
  // Never destroyed: other threads may still send while the process exits.
  static CurlTransport* const transport = new CurlTransport();
  return *transport;
}

}  // namespace common::http
