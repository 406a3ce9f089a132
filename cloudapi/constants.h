// Fixed names of the cloud API client: where Config and the key service are
// reached and how this client introduces itself.
#ifndef CLOUDAPI_CONSTANTS_H_
#define CLOUDAPI_CONSTANTS_H_

#include <chrono>

// The project's version, defined for every target by the top-level
// CMakeLists.txt from its project() line: a build without it is a mistake,
// not a version.
#ifndef RULE_VERSION
#error "RULE_VERSION is not defined: build with the project's CMakeLists.txt"
#endif

namespace cloudapi {

// Config's endpoint inside the cloud's network: the function runs there, so
// the report never leaves it.
inline constexpr char kConfigEndpoint[] = "config.internal.tencentcloudapi.com";

// The key management service's endpoint inside the cloud's network: the
// Config endpoint's host with "kms" in place of "config".
inline constexpr char kKeyServiceEndpoint[] = "kms.internal.tencentcloudapi.com";

// Every request is a JSON POST over https to its service's endpoint.
inline constexpr char kRequestMethod[] = "POST";
inline constexpr char kRequestScheme[] = "https";

// Value of X-TC-Language.
inline constexpr char kLanguage[] = "zh-CN";

// The limit of each attempt, connect to last body byte.
inline constexpr std::chrono::seconds kRequestTimeout{60};

// The identity of this client, sent as X-TC-RequestClient.
inline constexpr char kClientIdentifier[] = "bucket-encryption-rule-api_" RULE_VERSION;

// The HTTP User-Agent of every API request.
inline constexpr char kUserAgent[] = "bucket-encryption-rule/" RULE_VERSION;

// Config's API identity.
inline constexpr char kConfigService[] = "config";
inline constexpr char kConfigVersion[] = "2022-08-02";

// The key management service's API identity.
inline constexpr char kKeyService[] = "kms";
inline constexpr char kKeyServiceVersion[] = "2019-01-18";

// The one signature algorithm this client makes.
inline constexpr char kTc3Algorithm[] = "TC3-HMAC-SHA256";

}  // namespace cloudapi

#endif  // CLOUDAPI_CONSTANTS_H_
