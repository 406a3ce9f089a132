/*
 * Maps the record fields to their JSON keys and sets what is written for an absent one. Each
 * JsonFields returns a table that common::json uses to encode or decode its record, and NewBase
 * supplies the routing data that travels outside the JSON.
 */
#include "cloudapi/config_records.h"

#include "cloudapi/constants.h"

namespace cloudapi {

using common::json::Absent;
using common::json::Field;
using common::json::FieldTable;

// The table is a function-local static: built on the first call, with initialisation that is
// thread-safe in C++, and shared by reference afterwards.
const FieldTable<Annotation>& Annotation::JsonFields() {
  static const FieldTable<Annotation> table{
      Field<&Annotation::Configuration>("Configuration", Absent::kOmit),
      Field<&Annotation::DesiredValue>("DesiredValue", Absent::kOmit),
      Field<&Annotation::Operator>("Operator", Absent::kOmit),
      Field<&Annotation::Property>("Property", Absent::kOmit)};
  return table;
}

// A field added to the struct also needs an entry here, or it has no JSON key.
const FieldTable<Evaluation>& Evaluation::JsonFields() {
  static const FieldTable<Evaluation> table{
      Field<&Evaluation::ComplianceResourceId>("ComplianceResourceId", Absent::kOmit),
      Field<&Evaluation::ComplianceResourceType>("ComplianceResourceType", Absent::kOmit),
      Field<&Evaluation::ComplianceRegion>("ComplianceRegion", Absent::kOmit),
      Field<&Evaluation::ComplianceType>("ComplianceType", Absent::kOmit),
      Field<&Evaluation::Annotation>("Annotation", Absent::kOmit)};
  return table;
}

// Leaves `domain` empty on purpose for ApiClient, which then fills in its endpoint. The action
// text also begins the error for a missing credential.
ApiRequestBase PutEvaluationsInput::NewBase() {
  ApiRequestBase base;
  base.path = "/";
  base.service = kConfigService;
  base.version = kConfigVersion;
  base.action = "PutEvaluations";
  return base;
}

// `base` has no entry, so completing it during a call cannot change the payload. A request with
// both fields absent encodes as {}.
const FieldTable<PutEvaluationsInput>& PutEvaluationsInput::JsonFields() {
  static const FieldTable<PutEvaluationsInput> table{
      Field<&PutEvaluationsInput::ResultToken>("ResultToken", Absent::kOmit),
      Field<&PutEvaluationsInput::Evaluations>("Evaluations", Absent::kOmit)};
  return table;
}

const FieldTable<PutEvaluationsOutputParams>& PutEvaluationsOutputParams::JsonFields() {
  static const FieldTable<PutEvaluationsOutputParams> table{
      Field<&PutEvaluationsOutputParams::RequestId>("RequestId", Absent::kOmit)};
  return table;
}

// Unlike the other tables, this one writes null: an output with no Response encodes as
// {"Response":null}, not {}.
const FieldTable<PutEvaluationsOutput>& PutEvaluationsOutput::JsonFields() {
  static const FieldTable<PutEvaluationsOutput> table{
      Field<&PutEvaluationsOutput::Response>("Response", Absent::kWriteNull)};
  return table;
}

}  // namespace cloudapi
