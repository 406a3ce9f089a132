// OpenSSL's process-wide set-up, kept independent of the host image.
#ifndef COMMON_CRYPTO_OPENSSL_SETUP_H_
#define COMMON_CRYPTO_OPENSSL_SETUP_H_

namespace common::crypto {

// Initialises OpenSSL without reading any configuration file (the host's
// openssl.cnf, or the one OPENSSL_CONF names): such a file can name engine
// and provider modules, shared objects that a statically linked executable
// must never load, and settings that belong to the host's own programs. Call
// it before anything else uses OpenSSL (libcurl included): the rule calls it
// at the start of every invocation, the only work that uses OpenSSL; later
// calls cost a check. Returns false if OpenSSL could not be initialised.
bool InitOpenSslWithoutHostConfig();

}  // namespace common::crypto

#endif  // COMMON_CRYPTO_OPENSSL_SETUP_H_
