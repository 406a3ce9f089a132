#include "common/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace common::crypto {
namespace {

// A digest and a keyless HMAC context for it, fetched once per process:
// OpenSSL 3 otherwise looks each algorithm up by name, under its store's
// locks, on every call. Either may be null if the fetch failed; the calls
// then take OpenSSL's one-shot functions instead.
struct Algorithm {
  const EVP_MD* (*builtin)();
  EVP_MD* digest = nullptr;
  EVP_MAC_CTX* hmac_template = nullptr;
};

Algorithm FetchAlgorithm(const char* name, const EVP_MD* (*builtin)()) {
  Algorithm algorithm{builtin};
  algorithm.digest = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return algorithm;
  algorithm.hmac_template = EVP_MAC_CTX_new(hmac);
  EVP_MAC_free(hmac);  // the context keeps its own reference
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
      OSSL_PARAM_construct_end()};
  if (algorithm.hmac_template != nullptr &&
      EVP_MAC_CTX_set_params(algorithm.hmac_template, params) != 1) {
    EVP_MAC_CTX_free(algorithm.hmac_template);
    algorithm.hmac_template = nullptr;
  }
  return algorithm;
}

// Never freed: other threads may still sign while the process exits.
const Algorithm& Sha1Algorithm() {
  static const Algorithm algorithm = FetchAlgorithm("SHA1", &EVP_sha1);
  return algorithm;
}
const Algorithm& Sha256Algorithm() {
  static const Algorithm algorithm = FetchAlgorithm("SHA256", &EVP_sha256);
  return algorithm;
}

std::string Digest(const Algorithm& algorithm, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const EVP_MD* md = algorithm.digest != nullptr ? algorithm.digest : algorithm.builtin();
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Mac(const Algorithm& algorithm, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  // A null key would mean "keep the previous key"; an empty key is "".
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.empty() ? "" : key.data());
  const auto* data_bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Copying the template (read-only, so safe from any thread) skips the
  // lookups that a fresh context makes.
  EVP_MAC_CTX* context =
      algorithm.hmac_template != nullptr ? EVP_MAC_CTX_dup(algorithm.hmac_template) : nullptr;
  if (context != nullptr) {
    size_t len = 0;
    bool ok = EVP_MAC_init(context, key_bytes, key.size(), nullptr) == 1 &&
              EVP_MAC_update(context, data_bytes, data.size()) == 1 &&
              EVP_MAC_final(context, out, &len, sizeof(out)) == 1;
    EVP_MAC_CTX_free(context);
    if (ok) return std::string(reinterpret_cast<char*>(out), len);
  }
  unsigned int len = 0;
  HMAC(algorithm.builtin(), key_bytes, static_cast<int>(key.size()), data_bytes, data.size(), out,
       &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hex(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

}  // namespace

std::string Md5(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}
std::string Sha1(std::string_view data) { return Digest(Sha1Algorithm(), data); }
std::string Sha256(std::string_view data) { return Digest(Sha256Algorithm(), data); }
std::string HmacSha1(std::string_view key, std::string_view data) {
  return Mac(Sha1Algorithm(), key, data);
}
std::string HmacSha256(std::string_view key, std::string_view data) {
  return Mac(Sha256Algorithm(), key, data);
}
std::string HexLower(std::string_view bytes) { return Hex(bytes, "0123456789abcdef"); }
std::string HexUpper(std::string_view bytes) { return Hex(bytes, "0123456789ABCDEF"); }

std::string Base64(std::string_view bytes) {
  // Four output characters per three input bytes, and the terminating NUL
  // that EVP_EncodeBlock writes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return std::string();
  }
  return out;
}

}  // namespace common::crypto
