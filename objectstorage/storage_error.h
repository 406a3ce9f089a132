// The errors of the storage client: the error reply of one try, the list of
// failures of a retried call, and the one value that marks a rejected
// base address. All of them travel as common::Status; the error reply and
// the retry list ride along as the Status's detail, its message being their
// text.
#ifndef OBJECTSTORAGE_STORAGE_ERROR_H_
#define OBJECTSTORAGE_STORAGE_ERROR_H_

#include <string>
#include <vector>

#include "common/http/message.h"
#include "common/status.h"

namespace objectstorage {

// Status kind of InvalidBucketError(); nothing else uses it.
inline constexpr char kInvalidBucketKind[] = "InvalidBucketError";

// The failure of a try whose base address fails the address check.
const common::Status& InvalidBucketError();
bool IsInvalidBucketError(const common::Status& status);

// A reply whose status is not 2xx, with the fields of its error body. The
// PascalCase members are the error body's element names; keep them.
struct StorageErrorResponse {
  std::string Code;
  std::string Message;
  std::string Resource;
  std::string RequestId;
  std::string TraceId;
  // The reply itself; its request_method and request_url name the request
  // (the last redirect hop) that produced it.
  common::http::HttpReply reply;
  // Whether the body was one well-formed XML document whose root is
  // <Error>, and how many <Code> elements that root held: what a reader
  // needs to tell the store's own clean answer from a damaged or doubled one.
  bool error_document = false;
  int code_count = 0;

  // "<method> <form-decoded address>: <status> <Code>(Message: <Message>,
  // RequestId: <RequestId>, TraceId: <TraceId>)", with the reply headers
  // "X-Cos-Request-Id" and "X-Cos-Trace-Id" standing in for empty ids.
  std::string Text() const;
};

// Status kind of an error reply; its detail is the StorageErrorResponse.
inline constexpr char kErrorReplyKind[] = "StorageErrorResponse";
// The failure of a try that got an error reply: kind kErrorReplyKind,
// message response.Text(), detail `response`.
common::Status ErrorReplyStatus(StorageErrorResponse response);

// The failures of the tries of one call, in order: error replies
// (ErrorReplyStatus) and failures without a reply (or with a 2xx body that
// did not decode).
struct StorageRetryError {
  std::vector<common::Status> errors;
  // The messages of the errors joined by "; ".
  std::string Text() const;
};

// Status kind of a call whose tries all failed; its detail is the
// StorageRetryError.
inline constexpr char kRetryErrorKind[] = "StorageRetryError";
// Kind kRetryErrorKind, message retries.Text(), detail `retries`.
common::Status RetryErrorStatus(StorageRetryError retries);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_STORAGE_ERROR_H_
