// The check of a storage reply's status and, for a failed one, the reading
// of its error body (XML "Error" document, or a JSON error object).
#ifndef OBJECTSTORAGE_REPLY_CHECK_H_
#define OBJECTSTORAGE_REPLY_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/http/message.h"
#include "common/json/json.h"
#include "objectstorage/storage_error.h"

namespace objectstorage {

// An error body in JSON.
struct StorageJsonError {
  int64_t code = 0;
  std::string message;
  std::string request_id;
  static const common::json::FieldTable<StorageJsonError>& JsonFields();
};

// nullopt for a 2xx reply. Otherwise the reply's StorageErrorResponse: the
// fields of an XML root "Error" (a malformed body keeps what was read before
// the fault; another root element gives none; a repeated element keeps its
// last text), whether the body was one well-formed "Error" document and how
// many "Code" elements it held. When that leaves Code empty
// and "Content-Type", after leading spaces, begins with "application/json",
// Code, Message and RequestId come from the JSON body instead, Code being
// the decimal `code` or "0". A body that failed to arrive is not read.
std::optional<StorageErrorResponse> CheckReply(const common::http::HttpReply& reply);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_REPLY_CHECK_H_
