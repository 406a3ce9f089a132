// The records of Config's "PutEvaluations" action (version 2022-08-02): the
// request that reports a rule run's evaluations and its reply.
//
// Every field may be absent, and absent differs from empty: an absent field
// is left out of the JSON, an empty text is written as "" and an empty list
// as []. The one exception is PutEvaluationsOutput::Response, which is
// always written, as null when absent. Field names are the API's parameter
// names and serve as JSON keys unchanged.
#ifndef CLOUDAPI_CONFIG_RECORDS_H_
#define CLOUDAPI_CONFIG_RECORDS_H_

#include <optional>
#include <string>
#include <vector>

#include "cloudapi/request_base.h"
#include "common/json/json.h"

namespace cloudapi {

// Supplementary details of an evaluation result; Config interprets them.
struct Annotation {
  std::optional<std::string> Configuration;
  std::optional<std::string> DesiredValue;
  std::optional<std::string> Operator;
  std::optional<std::string> Property;

  static const common::json::FieldTable<Annotation>& JsonFields();
};

// The result for one resource.
struct Evaluation {
  std::optional<std::string> ComplianceResourceId;
  std::optional<std::string> ComplianceResourceType;
  std::optional<std::string> ComplianceRegion;
  std::optional<std::string> ComplianceType;  // "COMPLIANT" / "NON_COMPLIANT"
  std::optional<::cloudapi::Annotation> Annotation;

  static const common::json::FieldTable<Evaluation>& JsonFields();
};

// The request. `base` starts as a new PutEvaluations request has it:
// service "config", version "2022-08-02", action "PutEvaluations", path "/",
// everything else empty; the client completes it during the call.
struct PutEvaluationsInput {
  ApiRequestBase base = NewBase();
  // Ties the evaluations to the rule run that Config started.
  std::optional<std::string> ResultToken;
  std::optional<std::vector<Evaluation>> Evaluations;

  static ApiRequestBase NewBase();
  static const common::json::FieldTable<PutEvaluationsInput>& JsonFields();
};

struct PutEvaluationsOutputParams {
  std::optional<std::string> RequestId;

  static const common::json::FieldTable<PutEvaluationsOutputParams>& JsonFields();
};

// The reply; `Response` stays absent until a reply is decoded into it.
struct PutEvaluationsOutput {
  std::optional<PutEvaluationsOutputParams> Response;

  static const common::json::FieldTable<PutEvaluationsOutput>& JsonFields();
};

}  // namespace cloudapi

#endif  // CLOUDAPI_CONFIG_RECORDS_H_
