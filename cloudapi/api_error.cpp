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

}  // namespace cloudapi
