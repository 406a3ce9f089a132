// KeyServiceClient: the client of the key management service's API 3.0
// (service "kms", version "2019-01-18") in one region: its records on an
// ApiClient (api_client.h) whose endpoint is kKeyServiceEndpoint. Keys are
// regional: the region is the one of the keys asked about.
#ifndef CLOUDAPI_KEY_SERVICE_CLIENT_H_
#define CLOUDAPI_KEY_SERVICE_CLIENT_H_

#include <optional>
#include <string>

#include "cloudapi/api_client.h"
#include "cloudapi/credential.h"
#include "cloudapi/key_service_records.h"
#include "cloudapi/settings.h"
#include "common/deadline.h"
#include "common/env.h"
#include "common/http/transport.h"

namespace cloudapi {

class KeyServiceClient {
 public:
  // A client for `region`; the rest as ApiClient's (`transport` and `env`
  // must outlive it).
  KeyServiceClient(std::optional<ApiCredential> credential, std::string region,
                   ApiClientSettings settings, common::http::Transport& transport,
                   const common::Env& env);

  // Starts preparing the connection that the next call will use. Sends
  // nothing to the service.
  void Prepare() { api_.Prepare(); }

  // Describes the key `key_id`: "DescribeKey" with the body
  // {"KeyId":"<key_id>"}. `deadline` ends the call early (none: never).
  // Fails as ApiClient::Call does; a key unknown to the account is the
  // service's error envelope (a CloudApiError).
  common::Result<DescribeKeyOutput> DescribeKey(common::Deadline deadline,
                                                const std::string& key_id);

  const std::string& region() const { return api_.region(); }

 private:
  ApiClient api_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_KEY_SERVICE_CLIENT_H_
