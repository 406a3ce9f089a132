/*
 * Binds the generic API client to the key service's endpoint and turns a key id into a typed
 * reply. The request's base carries call settings such as the deadline, while the encoded record
 * supplies the JSON body.
 */
#include "cloudapi/key_service_client.h"

#include <utility>

#include "cloudapi/constants.h"
#include "common/json/json.h"

namespace cloudapi {

KeyServiceClient::KeyServiceClient(std::optional<ApiCredential> credential, std::string region,
                                   ApiClientSettings settings, common::http::Transport& transport,
                                   const common::Env& env)
    : api_(std::move(credential), kKeyServiceEndpoint, std::move(region), std::move(settings),
           transport, env) {}

common::Result<DescribeKeyOutput> KeyServiceClient::DescribeKey(common::Deadline deadline,
                                                                const std::string& key_id) {
  DescribeKeyInput request;
  request.base.deadline = deadline;
  request.KeyId = key_id;
  DescribeKeyOutput output;
  common::Status sent =
      api_.Call(&request.base, common::json::Encode(request),
                [&output](std::string_view body) { return common::json::Decode(body, &output); });
  if (!sent.ok()) return sent;
  return output;
}

}  // namespace cloudapi
