// Credentials: the secret id, secret key and session token of the function's
// role, as one record from where they are read to the edge of each client
// that signs with them. Never printed.
#ifndef COMMON_CREDENTIALS_H_
#define COMMON_CREDENTIALS_H_

#include <string>

namespace common {

struct Credentials {
  std::string secret_id;
  std::string secret_key;
  // Empty for long-term keys; present with a role's temporary keys.
  std::string session_token;
};

}  // namespace common

#endif  // COMMON_CREDENTIALS_H_
