// The records of the key management service's "DescribeKey" action
// (service "kms", version "2019-01-18"): the request that names one key and
// the part of its reply the rule reads.
//
// Every field may be absent, and absent differs from empty; a reply's field
// of the wrong type fails the decoding. Field names are the API's parameter
// names and serve as JSON keys unchanged.
#ifndef CLOUDAPI_KEY_SERVICE_RECORDS_H_
#define CLOUDAPI_KEY_SERVICE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cloudapi/request_base.h"
#include "common/json/json.h"

namespace cloudapi {

// The request. `base` starts as a new DescribeKey request has it: service
// "kms", version "2019-01-18", action "DescribeKey", path "/".
struct DescribeKeyInput {
  ApiRequestBase base = NewBase();
  std::optional<std::string> KeyId;

  static ApiRequestBase NewBase();
  static const common::json::FieldTable<DescribeKeyInput>& JsonFields();
};

// What the service says of one key (among fields the rule does not read).
struct KeyMetadata {
  std::optional<std::string> KeyId;
  // "Enabled", "Disabled", "PendingDelete", "PendingImport", "Archived".
  std::optional<std::string> KeyState;
  // "user" for a key the account created; "cloud_product" for one a cloud
  // product created for it.
  std::optional<std::string> Owner;
  std::optional<bool> KeyRotationEnabled;
  // Unix seconds; 0 unless a deletion is scheduled.
  std::optional<int64_t> DeletionDate;

  static const common::json::FieldTable<KeyMetadata>& JsonFields();
};

struct DescribeKeyResponse {
  std::optional<::cloudapi::KeyMetadata> KeyMetadata;
  std::optional<std::string> RequestId;

  static const common::json::FieldTable<DescribeKeyResponse>& JsonFields();
};

// The reply; `Response` stays absent until a reply is decoded into it.
struct DescribeKeyOutput {
  std::optional<DescribeKeyResponse> Response;

  static const common::json::FieldTable<DescribeKeyOutput>& JsonFields();
};

}  // namespace cloudapi

#endif  // CLOUDAPI_KEY_SERVICE_RECORDS_H_
