// CloudApiError: an error that the API returned, or that the client reports
// in the API's terms ("ClientError.*" codes). It travels as the detail of a
// common::Status of kind kCloudApiErrorKind; the report prints it by its text
// form. The client's other failures are Statuses of other kinds (for
// example kApiClientFailure), which the report escalates.
#ifndef CLOUDAPI_API_ERROR_H_
#define CLOUDAPI_API_ERROR_H_

#include <string>

#include "common/status.h"

namespace cloudapi {

// The codes that the client gives its own errors.
inline constexpr char kNetworkErrorCode[] = "ClientError.NetworkError";
inline constexpr char kParseJsonErrorCode[] = "ClientError.ParseJsonError";
inline constexpr char kIoErrorCode[] = "ClientError.IOError";
inline constexpr char kHttpStatusCodeErrorCode[] = "ClientError.HttpStatusCodeError";
inline constexpr char kTypeErrorCode[] = "ClientError.TypeError";

// The API's code for throttled calls, the one error that is retried.
inline constexpr char kRequestLimitExceededCode[] = "RequestLimitExceeded";

// An API error. The PascalCase members are the names of the error's fields
// in the reply and in the printed line (ToString); keep them.
struct CloudApiError {
  std::string Code;
  std::string Message;
  std::string RequestId;  // empty for the client's own errors

  // "[TencentCloudSDKError] Code=<Code>, Message=<Message>", followed by
  // ", RequestId=<RequestId>" when the request id is non-empty.
  std::string ToString() const;
};

bool operator==(const CloudApiError& a, const CloudApiError& b);

// Status kind of a failure that carries a CloudApiError.
inline constexpr char kCloudApiErrorKind[] = "CloudApiError";
// Kind of the other failures that the client makes itself.
inline constexpr char kApiClientFailure[] = "ApiClientFailure";

// A failure of kind kCloudApiErrorKind whose message is the error's text
// form and whose detail is `error`.
common::Status ApiErrorStatus(CloudApiError error);

// The CloudApiError that `status` carries, or null when it carries none.
const CloudApiError* AsApiError(const common::Status& status);

}  // namespace cloudapi

#endif  // CLOUDAPI_API_ERROR_H_
