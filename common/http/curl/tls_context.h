// The TLS policy of every transfer, and the OpenSSL callbacks that carry it
// out: verification on, against the process's store of the transfer's roots
// (installed on the TLS context libcurl makes, so that libcurl's own default
// paths never apply), failed when a hashed folder's entry had to be refused
// on the way (hashed_folder_lookup.h), OpenSSL's security level 2, the TLS
// handshake time limit (which libcurl has no option for), and what the end
// of the handshake tells: whether the server chose HTTP/2, and whether the
// session can be resumed yet.
#ifndef COMMON_HTTP_CURL_TLS_CONTEXT_H_
#define COMMON_HTTP_CURL_TLS_CONTEXT_H_

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <optional>
#include <string>

namespace common::http {

// The TLS side of one transfer, shared with the callbacks.
struct TlsWatch {
  using Clock = std::chrono::steady_clock;

  CURL* easy = nullptr;
  // The process's store of the transfer's trusted roots; null fails the
  // handshake.
  X509_STORE* roots = nullptr;
  // Limit on the TLS handshake, counted from its start.
  std::chrono::milliseconds limit{0};
  std::optional<Clock::time_point> started;
  bool done = false;
  // The handshake ran past `limit`: the callbacks aborted the transfer.
  bool timed_out = false;
  // Why verification failed on an entry of a hashed folder that could not be
  // read as a roots file (naming the entry); empty when it did not.
  std::string lookup_refusal;
  // Set at the end of a handshake: the server chose HTTP/2 by ALPN.
  bool multiplexed = false;
  // Set at the end of a handshake: its session cannot be resumed yet (a
  // TLS 1.3 server sends its session tickets after the handshake).
  bool ticket_pending = false;
};

// OpenSSL's security level for every handshake: TLS 1.2 or newer, keys of
// 112-bit strength or more, no SHA-1 signatures. Debian's openssl.cnf sets
// the same; the rule reads no configuration file, so it sets it itself.
inline constexpr int kTlsSecurityLevel = 2;

// Sets on `easy` the verification of peer and host against the store of
// `watch`, the callbacks that install it on each TLS context and follow the
// handshake, and the progress callback that enforces the handshake limit.
// `watch` must outlive the transfer.
void WatchTls(CURL* easy, TlsWatch* watch);

// Whether a transfer that ended with `code` failed verification for want of
// a trusted issuer (of the server or of the proxy): a root missing from the
// trusted set explains it.
bool IssuerNotFound(CURL* easy, CURLcode code);

// Verification results that a root missing from the trusted set explains.
bool IsIssuerNotFound(long verify_result);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_TLS_CONTEXT_H_
