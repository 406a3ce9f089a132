// Client tokens: the idempotency token that makes a request safe to send
// again after a network failure.
#ifndef CLOUDAPI_CLIENT_TOKEN_H_
#define CLOUDAPI_CLIENT_TOKEN_H_

#include <optional>
#include <string>

#include "common/status.h"

namespace cloudapi {

// A request may be retried on network failures only when its record has a
// ClientToken field, so that the API can recognise the repeat.
template <class Request>
concept CarriesClientToken = requires(Request r) { r.ClientToken; };

// A fresh token: 16 random bytes from the system's cryptographic source as
// upper-case hexadecimal in groups of 8-4-4-4-12 digits joined by "-". Fails
// only when the random source does.
common::Result<std::string> NewClientToken();

// Gives `*token` a fresh value when it is absent or empty.
common::Status FillClientToken(std::optional<std::string>* token);
common::Status FillClientToken(std::string* token);

// Gives `request` a client token when it can carry one and a retry can
// happen (`retries_enabled`: a retry count of the settings is above zero).
// Requests without a ClientToken field are left alone.
template <class Request>
common::Status PrepareClientToken(Request* request, bool retries_enabled) {
  if constexpr (CarriesClientToken<Request>) {
    if (retries_enabled) return FillClientToken(&request->ClientToken);
  }
  return common::Status();
}

}  // namespace cloudapi

#endif  // CLOUDAPI_CLIENT_TOKEN_H_
