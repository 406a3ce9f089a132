// The name that a hashed folder (the `openssl rehash` layout) gives the first
// entry for a certificate's subject: its hash in eight hex digits and ".0"
// ("3513523f.0"). Header-only so that test programs of other folders can
// include it as "tests/common/http/curl/hashed_entry_name.h".
#ifndef TESTS_COMMON_HTTP_CURL_HASHED_ENTRY_NAME_H_
#define TESTS_COMMON_HTTP_CURL_HASHED_ENTRY_NAME_H_

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

namespace rule_testing {

// For the subject of `certificate`.
inline std::string HashedEntryName(X509* certificate) {
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  return name;
}

// For the subject of the first certificate in the PEM file `pem_path`; empty
// when the file holds none.
inline std::string HashedEntryNameOfFile(const std::string& pem_path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pem_path.c_str(), "r"), &BIO_free);
  if (file == nullptr) return "";
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (certificate == nullptr) return "";
  return HashedEntryName(certificate.get());
}

}  // namespace rule_testing

#endif  // TESTS_COMMON_HTTP_CURL_HASHED_ENTRY_NAME_H_
