/*
 * Makes random tokens and puts them into fields that lack one; the optional overload of
 * FillClientToken reduces to the string one, which calls NewClientToken.
 */
#include "cloudapi/client_token.h"

#include "cloudapi/api_error.h"
#include "common/crypto/crypto.h"

namespace cloudapi {

common::Result<std::string> NewClientToken() {
  const std::string bytes = common::crypto::RandomBytes(16);
  if (bytes.size() != 16) {
    return common::Status::Error(kApiClientFailure, "random source failed");
  }
  const std::string hex = common::crypto::HexUpper(bytes);
  // The 32 digits of 16 bytes are cut at offsets 0, 8, 12, 16 and 20.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

common::Status FillClientToken(std::string* token) {
  // An existing token is kept, so a repeat carries the same one.
  if (!token->empty()) return common::Status();
  common::Result<std::string> fresh = NewClientToken();
  if (!fresh.ok()) return fresh.status();
  *token = std::move(fresh).value();
  return common::Status();
}

common::Status FillClientToken(std::optional<std::string>* token) {
  // If the random source then fails, the token is left present but empty.
  if (!token->has_value()) token->emplace();
  return FillClientToken(&**token);
}

}  // namespace cloudapi
