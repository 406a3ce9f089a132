#include "common/http/curl/tls_context.h"

#include <openssl/ssl.h>

#include <string_view>

#include "common/http/curl/hashed_folder_lookup.h"

namespace common::http {
namespace {

// The index of the TlsWatch on each TLS context libcurl makes.
int WatchIndex() {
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
// still to come. The context then forgets the transfer: OpenSSL reports
// again for messages after the handshake (session tickets), which may come
// while another transfer uses the connection.
void OnTlsInfo(const SSL* tls, int where, int) noexcept {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  SSL_CTX* context = SSL_get_SSL_CTX(tls);
  auto* watch = static_cast<TlsWatch*>(SSL_CTX_get_ex_data(context, WatchIndex()));
  if (watch == nullptr) return;
  SSL_CTX_set_ex_data(context, WatchIndex(), nullptr);
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(tls, &protocol, &length);
  watch->multiplexed = std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
  watch->ticket_pending = SSL_session_reused(tls) == 0 && !HasSessionToResume(tls);
}

// The watch of the transfer whose handshake verifies `chain`; null when the
// handshake is none of a transfer's.
TlsWatch* WatchOf(X509_STORE_CTX* chain) {
  const auto* tls = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(chain, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (tls == nullptr) return nullptr;
  return static_cast<TlsWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(tls), WatchIndex()));
}

// Verifies the peer's chain as OpenSSL does, and fails it when a lookup in a
// hashed folder refused an entry on the way: the root the entry was to give
// may be missing, or another be trusted in its stead. The handshake then
// ends with X509_V_ERR_STORE_LOOKUP, which a fallback bundle would not mend
// (IsIssuerNotFound), and the transfer's watch notes why.
int VerifyChain(X509_STORE_CTX* chain, void*) noexcept {
  LookupRefusals refusals;
  const int verified = X509_verify_cert(chain);
  if (refusals.first().ok()) return verified;
  X509_STORE_CTX_set_error(chain, X509_V_ERR_STORE_LOOKUP);
  TlsWatch* watch = WatchOf(chain);
  if (watch != nullptr && watch->lookup_refusal.empty()) {
    watch->lookup_refusal = refusals.first().message();
  }
  return 0;
}

// Called by libcurl just before a TLS handshake starts, on the context it
// made for the connection: the process's root store replaces the context's
// empty one (libcurl is given no root file or folder of its own, so it loads
// nothing into it).
CURLcode OnTlsContext(CURL*, void* ssl_ctx, void* user) noexcept {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_security_level(context, kTlsSecurityLevel);
  auto* watch = static_cast<TlsWatch*>(user);
  if (watch->roots == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(context, watch->roots);
  SSL_CTX_set_cert_verify_callback(context, &VerifyChain, nullptr);
  if (WatchIndex() < 0 || SSL_CTX_set_ex_data(context, WatchIndex(), watch) != 1) {
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(context, &OnTlsInfo);
  watch->started = TlsWatch::Clock::now();
  watch->done = false;
  return CURLE_OK;
}

// Called by libcurl at least once a second during the transfer: enforces
// the TLS handshake limit.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* watch = static_cast<TlsWatch*>(user);
  if (!watch->started || watch->done) return 0;
  curl_off_t handshake_done_us = 0;
  curl_easy_getinfo(watch->easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done_us);
  if (handshake_done_us > 0) {
    watch->done = true;
    return 0;
  }
  if (TlsWatch::Clock::now() - *watch->started > watch->limit) {
    watch->timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

}  // namespace

void WatchTls(CURL* easy, TlsWatch* watch) {
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, watch);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, watch);
  // Verification on, against the store OnTlsContext installs: libcurl gets
  // no root file or folder (so that its compiled-in default paths, the build
  // machine's, never apply and it loads nothing itself) and caches no store
  // of its own.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

bool IsIssuerNotFound(long verify_result) {
  return verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify_result == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify_result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verify_result == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

bool IssuerNotFound(CURL* easy, CURLcode code) {
  if (code != CURLE_PEER_FAILED_VERIFICATION) return false;
  long result = X509_V_OK;
  long proxy_result = X509_V_OK;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
  curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_result);
  return IsIssuerNotFound(result) || IsIssuerNotFound(proxy_result);
}

}  // namespace common::http
