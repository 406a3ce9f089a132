/*
 * Defines how the DescribeKey records map to JSON and what a new request starts with. Each record
 * hands out its own field table, and the reply's tables nest: output, response, then key metadata.
 * The tables are function-local statics, built once on first use, which C++ makes thread-safe, and
 * shared by reference afterwards.
 */
#include "cloudapi/key_service_records.h"

#include "cloudapi/constants.h"

namespace cloudapi {

using common::json::Absent;
using common::json::Field;
using common::json::FieldTable;

// Runs as the default initializer of `base`, so a request has its service, version and action set
// before the caller adds a deadline.
ApiRequestBase DescribeKeyInput::NewBase() {
  ApiRequestBase base;
  base.path = "/";
  base.service = kKeyService;
  base.version = kKeyServiceVersion;
  base.action = "DescribeKey";
  return base;
}

const FieldTable<DescribeKeyInput>& DescribeKeyInput::JsonFields() {
  // `base` is not listed, which keeps it out of the JSON body.
  static const FieldTable<DescribeKeyInput> table{
      Field<&DescribeKeyInput::KeyId>("KeyId", Absent::kOmit)};
  return table;
}

const FieldTable<KeyMetadata>& KeyMetadata::JsonFields() {
  static const FieldTable<KeyMetadata> table{
      Field<&KeyMetadata::KeyId>("KeyId", Absent::kOmit),
      Field<&KeyMetadata::KeyState>("KeyState", Absent::kOmit),
      Field<&KeyMetadata::Owner>("Owner", Absent::kOmit),
      Field<&KeyMetadata::KeyRotationEnabled>("KeyRotationEnabled", Absent::kOmit),
      Field<&KeyMetadata::DeletionDate>("DeletionDate", Absent::kOmit)};
  return table;
}

const FieldTable<DescribeKeyResponse>& DescribeKeyResponse::JsonFields() {
  static const FieldTable<DescribeKeyResponse> table{
      Field<&DescribeKeyResponse::KeyMetadata>("KeyMetadata", Absent::kOmit),
      Field<&DescribeKeyResponse::RequestId>("RequestId", Absent::kOmit)};
  return table;
}

const FieldTable<DescribeKeyOutput>& DescribeKeyOutput::JsonFields() {
  static const FieldTable<DescribeKeyOutput> table{
      Field<&DescribeKeyOutput::Response>("Response", Absent::kWriteNull)};
  return table;
}

}  // namespace cloudapi
