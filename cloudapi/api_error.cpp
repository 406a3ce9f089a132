/*
 * Gives CloudApiError its text form and equality, and carries it through common::Status:
 * ApiErrorStatus stores the error as the detail and AsApiError reads it back.
 */
#include "cloudapi/api_error.h"

namespace cloudapi {

std::string CloudApiError::ToString() const {
  std::string text = "[TencentCloudSDKError] Code=" + Code + ", Message=" + Message;
  if (!RequestId.empty()) text += ", RequestId=" + RequestId;
  return text;
}

bool operator==(const CloudApiError& a, const CloudApiError& b) {
  return a.Code == b.Code && a.Message == b.Message && a.RequestId == b.RequestId;
}

common::Status ApiErrorStatus(CloudApiError error) {
  // Rendered first, since `error` is moved into the status below.
  std::string text = error.ToString();
  return common::Status::WithDetail(kCloudApiErrorKind, std::move(text), std::move(error));
}

const CloudApiError* AsApiError(const common::Status& status) {
  return status.detail<CloudApiError>();
}

}  // namespace cloudapi
