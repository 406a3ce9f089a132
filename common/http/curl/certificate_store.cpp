/*
 * Builds an X509_STORE from roots that are already open: the bundle's PEM text is parsed into it
 * at once, while folders only get a lookup registered. A unique_ptr owns the store throughout, so
 * an early error return frees it.
 */
#include "common/http/curl/certificate_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string>

#include "common/http/curl/hashed_folder_lookup.h"
#include "common/http/transport.h"

namespace common::http {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

}  // namespace

int AddPemToStore(std::string_view pem, X509_STORE* store) {
  if (pem.size() > INT_MAX) return 0;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (bio == nullptr) return 0;
  // The store takes its own reference to whatever is added, so freeing this stack and its entries
  // on return leaves the added certificates alive.
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (infos == nullptr) return 0;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 != nullptr) {
      // A refusal ends the loop but keeps the count so far: if the third of five certificates is
      // refused, the result is 2.
      if (X509_STORE_add_cert(store, info->x509) != 1) return added;
      ++added;
    }
    if (info->crl != nullptr) {
      if (X509_STORE_add_crl(store, info->crl) != 1) return added;
      ++added;
    }
  }
  return added;
}

Result<CertificateStore> LoadCertificateStore(const OpenedRoots& roots) {
  CertificateStore store(X509_STORE_new());
  if (store == nullptr)
    return Status::Error(kNetworkError, "out of memory loading the trusted roots");
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (roots.bundle) {
    Result<std::string> pem = roots.bundle->Read();
    if (!pem.ok()) return pem.status();
    const int added = AddPemToStore(*pem, store.get());
    // Parsing can leave entries in this thread's OpenSSL error queue, where a later TLS call could
    // take them for its own failure.
    ERR_clear_error();
    if (added == 0) {
      return Status::Error(kNetworkError, "error setting certificate file: " +
                                              roots.bundle->path() + ": no certificate in it");
    }
  }
  if (!roots.folders.empty()) {
    // Adds a lookup only: the folders are read per issuer, during handshakes.
    Status added = AddHashedFolderLookup(store.get(), roots.folders);
    if (!added.ok()) return added;
  }
  return store;
}

}  // namespace common::http
