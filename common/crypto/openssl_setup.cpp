#include "common/crypto/openssl_setup.h"

#include <openssl/crypto.h>

namespace common::crypto {

bool InitOpenSslWithoutHostConfig() {
  // The first initialisation decides: once it has run without loading the
  // configuration, libcurl's request to load it is a no-op.
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

}  // namespace common::crypto
