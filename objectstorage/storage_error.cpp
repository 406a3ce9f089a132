/*
 * Builds the client's failures as common::Status values whose message is readable text and, for
 * error replies and retry lists, whose detail is the structure itself. RunTry makes the error
 * reply of a try, and Call gathers failures into the list that can become the call's result.
 */
#include "objectstorage/storage_error.h"

#include "objectstorage/url_decoding.h"

namespace objectstorage {

const common::Status& InvalidBucketError() {
  static const common::Status error = common::Status::Error(
      kInvalidBucketKind,
      "the bucket format is invalid; check the bucket address of the storage client");
  return error;
}

bool IsInvalidBucketError(const common::Status& status) {
  return status.kind() == kInvalidBucketKind;
}

std::string StorageErrorResponse::Text() const {
  // An address with a malformed escape, such as "%zz", cannot be decoded and is shown as it is.
  std::string address = FormDecode(reply.request_url).value_or(reply.request_url);
  std::string request_id = RequestId;
  if (request_id.empty()) request_id = reply.headers.Get("X-Cos-Request-Id").value_or("");
  std::string trace_id = TraceId;
  if (trace_id.empty()) trace_id = reply.headers.Get("X-Cos-Trace-Id").value_or("");
  return reply.request_method + " " + address + ": " + std::to_string(reply.status) + " " + Code +
         "(Message: " + Message + ", RequestId: " + request_id + ", TraceId: " + trace_id + ")";
}

common::Status ErrorReplyStatus(StorageErrorResponse response) {
  // The text is taken before the response is moved into the detail.
  std::string text = response.Text();
  return common::Status::WithDetail(kErrorReplyKind, std::move(text), std::move(response));
}

std::string StorageRetryError::Text() const {
  std::string text;
  for (const common::Status& error : errors) {
    if (!text.empty()) text += "; ";
    text += error.message();
  }
  return text;
}

common::Status RetryErrorStatus(StorageRetryError retries) {
  std::string text = retries.Text();
  return common::Status::WithDetail(kRetryErrorKind, std::move(text), std::move(retries));
}

}  // namespace objectstorage
