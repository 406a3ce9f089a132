// Thin wrappers over OpenSSL for the digests, MACs and randomness that the
// request signers need. Every function is pure except RandomBytes.
#ifndef COMMON_CRYPTO_CRYPTO_H_
#define COMMON_CRYPTO_CRYPTO_H_

#include <string>
#include <string_view>

namespace common::crypto {

// Raw (binary) digests. MD5 only for the object store's Content-MD5 check
// of request bodies, never for anything that must resist forgery.
std::string Md5(std::string_view data);
std::string Sha1(std::string_view data);
std::string Sha256(std::string_view data);

// Raw (binary) HMACs keyed with `key`.
std::string HmacSha1(std::string_view key, std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal of arbitrary bytes.
std::string HexLower(std::string_view bytes);
// Upper-case hexadecimal of arbitrary bytes.
std::string HexUpper(std::string_view bytes);

// Standard Base64 (RFC 4648, with "=" padding, no line breaks) of arbitrary bytes.
std::string Base64(std::string_view bytes);

// `count` bytes from the operating system's cryptographic random source.
// Returns an empty string only if the source fails, which OpenSSL reports
// for a broken system; callers treat that as fatal to the request.
std::string RandomBytes(size_t count);

}  // namespace common::crypto

#endif  // COMMON_CRYPTO_CRYPTO_H_
