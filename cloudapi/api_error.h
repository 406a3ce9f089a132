// CloudApiError: an error that the API returned, or that the client reports
// in the API's terms ("ClientError.*" codes). The report prints it by its
// text form.
#ifndef CLOUDAPI_API_ERROR_H_
#define CLOUDAPI_API_ERROR_H_

#include <string>

namespace cloudapi {

// The codes that the client gives its own errors.
inline constexpr char kNetworkErrorCode[] = "ClientError.NetworkError";
inline constexpr char kParseJsonErrorCode[] = "ClientError.ParseJsonError";
inline constexpr char kIoErrorCode[] = "ClientError.IOError";
inline constexpr char kHttpStatusCodeErrorCode[] = "ClientError.HttpStatusCodeError";
inline constexpr char kTypeErrorCode[] = "ClientError.TypeError";

// The API's code for throttled calls, the one error that is retried.
inline constexpr char kRequestLimitExceededCode[] = "RequestLimitExceeded";

struct CloudApiError {
  std::string Code;
  std::string Message;
  std::string RequestId;  // empty for the client's own errors

  // "[TencentCloudSDKError] Code=<Code>, Message=<Message>", followed by
  // ", RequestId=<RequestId>" when the request id is non-empty.
  std::string ToString() const;
};

bool operator==(const CloudApiError& a, const CloudApiError& b);

}  // namespace cloudapi

#endif  // CLOUDAPI_API_ERROR_H_
