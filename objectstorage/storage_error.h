// The errors of the storage client: the error reply of one try, the list of
// failures of a retried call, and the one value that marks a rejected
// base address.
#ifndef OBJECTSTORAGE_STORAGE_ERROR_H_
#define OBJECTSTORAGE_STORAGE_ERROR_H_

#include <string>
#include <variant>
#include <vector>

#include "common/http/message.h"
#include "common/status.h"

namespace objectstorage {

// Status kind of InvalidBucketError(); nothing else uses it.
inline constexpr char kInvalidBucketKind[] = "InvalidBucketError";

// The failure of a try whose base address fails the address check.
const common::Status& InvalidBucketError();
bool IsInvalidBucketError(const common::Status& status);

// A reply whose status is not 2xx, with the fields of its error body.
struct StorageErrorResponse {
  std::string Code;
  std::string Message;
  std::string Resource;
  std::string RequestId;
  std::string TraceId;
  // The reply itself; its request_method and request_url name the request
  // (the last redirect hop) that produced it.
  common::http::HttpReply reply;

  // "<method> <form-decoded address>: <status> <Code>(Message: <Message>,
  // RequestId: <RequestId>, TraceId: <TraceId>)", with the reply headers
  // "X-Cos-Request-Id" and "X-Cos-Trace-Id" standing in for empty ids.
  std::string Text() const;
};

// The failure of one try: an error reply, or a failure without one (or a
// 2xx body that did not decode).
using TryError = std::variant<StorageErrorResponse, common::Status>;
std::string TryErrorText(const TryError& error);

// The failures of the tries of one call, in order.
struct StorageRetryError {
  std::vector<TryError> errors;
  // The texts of the errors joined by "; ".
  std::string Text() const;
};

// The error of one call: a lone error reply, or the retry list.
class StorageError {
 public:
  StorageError(StorageErrorResponse response) : value_(std::move(response)) {}  // NOLINT
  StorageError(StorageRetryError retries) : value_(std::move(retries)) {}       // NOLINT

  std::string Text() const;
  const StorageErrorResponse* response() const { return std::get_if<StorageErrorResponse>(&value_); }
  const StorageRetryError* retries() const { return std::get_if<StorageRetryError>(&value_); }

 private:
  std::variant<StorageErrorResponse, StorageRetryError> value_;
};

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_STORAGE_ERROR_H_
