#include "objectstorage/reply_check.h"

#include "objectstorage/xml_reader.h"

namespace objectstorage {
namespace {

// Fills the fields of a StorageErrorResponse from the children of a root
// element "Error"; any other root leaves them empty.
class ErrorBodyHandler : public XmlElementHandler {
 public:
  explicit ErrorBodyHandler(StorageErrorResponse* response) : response_(response) {}

  bool root_is_error() const { return root_is_error_; }

  common::Status StartElement(std::string_view local_name, int depth) override {
    if (depth == 1) root_is_error_ = local_name == "Error";
    return common::Status();
  }

  void EndElement(std::string_view local_name, int depth, std::string text) override {
    if (depth != 2 || !root_is_error_) return;
    if (local_name == "Code") {
      ++response_->code_count;
      response_->Code = std::move(text);
    } else if (local_name == "Message") {
      response_->Message = std::move(text);
    } else if (local_name == "Resource") {
      response_->Resource = std::move(text);
    } else if (local_name == "RequestId") {
      response_->RequestId = std::move(text);
    } else if (local_name == "TraceId") {
      response_->TraceId = std::move(text);
    }
  }

 private:
  StorageErrorResponse* response_;
  bool root_is_error_ = false;
};

bool IsJsonContentType(const common::http::HttpReply& reply) {
  std::string type = reply.headers.Get("Content-Type").value_or("");
  size_t start = type.find_first_not_of(' ');
  return start != std::string::npos && type.compare(start, 16, "application/json") == 0;
}

void ReadJsonErrorBody(const std::string& body, StorageErrorResponse* response) {
  StorageJsonError json_error;
  // A syntax failure leaves the record as made; a type failure leaves the
  // wrongly typed member as made and the others decoded. Both are ignored.
  static_cast<void>(common::json::Decode(body, &json_error));
  response->Code = std::to_string(json_error.code);
  response->Message = json_error.message;
  response->RequestId = json_error.request_id;
}

}  // namespace

const common::json::FieldTable<StorageJsonError>& StorageJsonError::JsonFields() {
  static const common::json::FieldTable<StorageJsonError> table{
      common::json::Field<&StorageJsonError::code>("code"),
      common::json::Field<&StorageJsonError::message>("message"),
      common::json::Field<&StorageJsonError::request_id>("request_id")};
  return table;
}

std::optional<StorageErrorResponse> CheckReply(const common::http::HttpReply& reply) {
  if (reply.status >= 200 && reply.status <= 299) return std::nullopt;
  StorageErrorResponse response;
  response.reply = reply;
  if (!reply.body_error.ok()) return response;
  ErrorBodyHandler handler(&response);
  // A malformed body keeps what was read, and is marked as not one document.
  common::Result<XmlDocument> read = ReadXml(reply.body, &handler);
  response.error_document = read.ok() && *read == XmlDocument::kElement && handler.root_is_error();
  if (response.Code.empty() && IsJsonContentType(reply)) ReadJsonErrorBody(reply.body, &response);
  return response;
}

}  // namespace objectstorage
