// The outcome of an API call: a value, or a failure that is either a
// CloudApiError (the API's error, or the client's in the API's terms) or
// another failure (a common::Status: missing credential, unsupported content
// encoding, a request that cannot be formed). Callers print the first kind
// and escalate the second, so the two stay apart.
#ifndef CLOUDAPI_OUTCOME_H_
#define CLOUDAPI_OUTCOME_H_

#include <string>
#include <utility>
#include <variant>

#include "cloudapi/api_error.h"
#include "common/status.h"

namespace cloudapi {

// Kind of the Status failures that the client makes itself.
inline constexpr char kApiClientFailure[] = "ApiClientFailure";

class ApiFailure {
 public:
  ApiFailure(CloudApiError error) : failure_(std::move(error)) {}   // NOLINT: implicit by design
  ApiFailure(common::Status status) : failure_(std::move(status)) {}  // NOLINT: must not be ok

  bool is_api_error() const { return std::holds_alternative<CloudApiError>(failure_); }
  // Requires is_api_error().
  const CloudApiError& api_error() const { return std::get<CloudApiError>(failure_); }
  // Requires !is_api_error().
  const common::Status& status() const { return std::get<common::Status>(failure_); }

  // The error's text form, or the status message.
  std::string ToString() const {
    return is_api_error() ? api_error().ToString() : status().message();
  }

 private:
  std::variant<CloudApiError, common::Status> failure_;
};

template <class T>
class ApiResult {
 public:
  ApiResult(T value) : outcome_(std::move(value)) {}              // NOLINT: implicit by design
  ApiResult(ApiFailure failure) : outcome_(std::move(failure)) {}  // NOLINT
  ApiResult(CloudApiError error) : outcome_(ApiFailure(std::move(error))) {}  // NOLINT
  ApiResult(common::Status status) : outcome_(ApiFailure(std::move(status))) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(outcome_); }
  // Require ok().
  T& value() & { return std::get<T>(outcome_); }
  const T& value() const& { return std::get<T>(outcome_); }
  T&& value() && { return std::get<T>(std::move(outcome_)); }
  // Requires !ok().
  const ApiFailure& failure() const { return std::get<ApiFailure>(outcome_); }

 private:
  std::variant<T, ApiFailure> outcome_;
};

}  // namespace cloudapi

#endif  // CLOUDAPI_OUTCOME_H_
