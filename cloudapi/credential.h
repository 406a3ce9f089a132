// ApiCredential: the secret id, secret key and session token that sign every
// API request. The token is empty for long-term keys and present for the
// temporary keys of a role.
#ifndef CLOUDAPI_CREDENTIAL_H_
#define CLOUDAPI_CREDENTIAL_H_

#include <string>

#include "common/credentials.h"

namespace cloudapi {

struct ApiCredential {
  std::string SecretId;
  std::string SecretKey;
  std::string Token;  // may be empty: then no X-TC-Token header is sent
};

// The API client's record of `credentials`: the one place where the role's
// credentials take this client's shape.
inline ApiCredential ApiCredentialOf(const common::Credentials& credentials) {
  return ApiCredential{credentials.secret_id, credentials.secret_key, credentials.session_token};
}

}  // namespace cloudapi

#endif  // CLOUDAPI_CREDENTIAL_H_
