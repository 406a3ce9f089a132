/*
 * Builds an OpenSSL store from a bundle, parsed at once, and a list of hashed folders, giving up
 * at the first path OpenSSL refuses.
 */
#include "common/http/curl/root_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "common/http/transport.h"

namespace common::http {

Result<RootStore> LoadRootStore(const TrustedRoots& roots) {
  RootStore store(X509_STORE_new());
  if (store == nullptr)
    return Status::Error(kNetworkError, "out of memory loading the trusted roots");
  // Chains are sought among the trusted certificates before those the peer sent, and may end at a
  // trusted one that is not self-signed.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (!roots.bundle.empty() && X509_STORE_load_file(store.get(), roots.bundle.c_str()) != 1) {
    // Errors left in the thread's OpenSSL queue could be taken for the failure of a later TLS
    // call.
    ERR_clear_error();
    return Status::Error(kNetworkError, "error setting certificate file: " + roots.bundle);
  }
  std::string_view folders = roots.folders;
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    // Adds a lookup only: the folder is read per issuer, during handshakes.
    if (X509_STORE_load_path(store.get(), folder.c_str()) != 1) {
      ERR_clear_error();
      return Status::Error(kNetworkError, "error setting certificate path: " + folder);
    }
  }
  return store;
}

}  // namespace common::http
