// The store of trusted roots that every TLS connection of the process
// verifies against: loaded once per set of roots and shared by all
// connections (OpenSSL's X509_STORE is safe to share between threads and
// contexts), so a second connection neither re-reads a bundle nor looks a
// root up again in a hashed folder (the store keeps what a lookup found).
#ifndef COMMON_HTTP_CURL_CERTIFICATE_STORE_H_
#define COMMON_HTTP_CURL_CERTIFICATE_STORE_H_

#include <openssl/x509_vfy.h>

#include <memory>
#include <string_view>

#include "common/http/curl/roots_file.h"
#include "common/status.h"

namespace common::http {

struct CertificateStoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using CertificateStore = std::unique_ptr<X509_STORE, CertificateStoreDeleter>;

// A store holding `roots`: the bundle read whole from its open file (never
// reopened by its path) and parsed, the hashed folders as one lookup by
// subject that reads their entries as roots files (hashed_folder_lookup.h).
// Its verification flags are the ones libcurl sets on a store it
// fills (trusted roots first; an intermediate in the store may end a chain).
// Fails with kNetworkError naming the file when the bundle cannot be read or
// holds no certificate; roots without bundle or folder give an empty store,
// which trusts nothing.
Result<CertificateStore> LoadCertificateStore(const OpenedRoots& roots);

// Adds the certificates and revocation lists of the PEM text `pem` to
// `store`, as OpenSSL adds those of a bundle file; how many it added (0 when
// the text holds none or cannot be parsed).
int AddPemToStore(std::string_view pem, X509_STORE* store);

}  // namespace common::http

#endif  // COMMON_HTTP_CURL_CERTIFICATE_STORE_H_
