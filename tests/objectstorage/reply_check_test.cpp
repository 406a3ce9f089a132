/*
 * Replies built by hand go through CheckReply, which yields nothing for a 2xx status and otherwise
 * a StorageErrorResponse. Its fields come from an XML error body first and, for a JSON content
 * type, from JSON if that gave no code. A damaged body still produces an error object, holding
 * whatever was read before the damage. The reply travels inside the error, and Text() later draws
 * on its method, address, status and headers to form the message.
 */
#include "objectstorage/reply_check.h"

#include <gtest/gtest.h>

namespace objectstorage {
namespace {

common::http::HttpReply MakeReply(int status, std::string body, std::string content_type = "") {
  common::http::HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  // An empty content_type leaves the header out altogether instead of sending an empty one.
  if (!content_type.empty()) reply.headers.Set("Content-Type", content_type);
  reply.request_method = "GET";
  reply.request_url = "https://b-1.cos.ap-x.myqcloud.com/?encryption";
  return reply;
}

TEST(ReplyCheckTest, OnlyTwoHundredsPass) {
  for (int status : {200, 204, 299}) EXPECT_FALSE(CheckReply(MakeReply(status, ""))) << status;
  // 199 and 300 sit directly outside the accepted range, and 304 shows that a status which is no
  // failure in HTTP terms is still reported as an error.
  for (int status : {100, 199, 300, 304, 404, 500}) {
    EXPECT_TRUE(CheckReply(MakeReply(status, ""))) << status;
  }
}

// The nested Code follows the real one. Since a later Code replaces an earlier one, "C" survives
// only if children of the root alone are read.
TEST(ReplyCheckTest, ReadsChildrenOfXmlErrorRoot) {
  std::optional<StorageErrorResponse> error = CheckReply(MakeReply(
      404,
      "<Error><Code>C</Code><Message>M</Message><Resource>R</Resource>"
      "<RequestId>Q</RequestId><TraceId>T</TraceId><Nested><Code>no</Code></Nested></Error>"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, "C");
  EXPECT_EQ(error->Message, "M");
  EXPECT_EQ(error->Resource, "R");
  EXPECT_EQ(error->RequestId, "Q");
  EXPECT_EQ(error->TraceId, "T");
  EXPECT_EQ(error->reply.status, 404);
}

// Code was closed before the text broke off, so it is kept. Message never reached its end tag, and
// its partial text "cut off" is dropped rather than stored.
TEST(ReplyCheckTest, MalformedBodyKeepsFieldsReadBeforeTheFault) {
  std::optional<StorageErrorResponse> error =
      CheckReply(MakeReply(500, "<Error><Code>C</Code><Message>cut off"));
  EXPECT_EQ(error->Code, "C");
  EXPECT_EQ(error->Message, "");
}

TEST(ReplyCheckTest, BodyNestedPastTheDepthCapKeepsFieldsReadBeforeIt) {
  std::string body = "<Error><Code>C</Code><Message>";
  for (int i = 0; i < 4096; ++i) body += "<x>";
  std::optional<StorageErrorResponse> error = CheckReply(MakeReply(503, body));
  EXPECT_EQ(error->Code, "C");
  EXPECT_EQ(error->Message, "");
}

// Only one well-formed <Error> document counts as such, and the reader
// learns how many codes it held.
TEST(ReplyCheckTest, TellsAWholeErrorDocumentAndCountsItsCodes) {
  struct Case {
    const char* body;
    bool error_document;
    int code_count;
    const char* code;
  };
  // With two codes the last one wins, and code_count 2 is the sign that Code alone is ambiguous.
  // The cut-off row has a Code and a count of 1 yet is no whole document, so a caller relying on a
  // code must look at all three values. A document without a code is still whole, with count 0.
  const Case cases[] = {
      {"<Error><Code>NoSuchEncryptionConfiguration</Code></Error>", true, 1,
       "NoSuchEncryptionConfiguration"},
      {"<?xml version=\"1.0\"?>\n<Error><Code>C</Code><Message>M</Message></Error>\n", true, 1,
       "C"},
      {"<Error><Code>NoSuchBucket</Code><Code>NoSuchEncryptionConfiguration</Code></Error>", true,
       2, "NoSuchEncryptionConfiguration"},
      {"<Error><Code>NoSuchEncryptionConfiguration</Code><Message>cut", false, 1,
       "NoSuchEncryptionConfiguration"},
      {"<Error><Message>M</Message></Error>", true, 0, ""},
      {"<Other><Code>C</Code></Other>", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::optional<StorageErrorResponse> error = CheckReply(MakeReply(404, c.body));
    ASSERT_TRUE(error) << c.body;
    EXPECT_EQ(error->error_document, c.error_document) << c.body;
    EXPECT_EQ(error->code_count, c.code_count) << c.body;
    EXPECT_EQ(error->Code, c.code) << c.body;
  }
}

TEST(ReplyCheckTest, OtherRootLeavesAllFieldsEmpty) {
  std::optional<StorageErrorResponse> error =
      CheckReply(MakeReply(400, "<Other><Code>C</Code><Message>M</Message></Other>"));
  EXPECT_EQ(error->Code, "");
  EXPECT_EQ(error->Message, "");
}

// The body here is well formed and would give "C", so the empty Code can only come from body_error
// being set.
TEST(ReplyCheckTest, FailedBodyReadIsNotParsed) {
  common::http::HttpReply reply = MakeReply(500, "<Error><Code>C</Code></Error>");
  reply.body_error = common::Status::Error("NetworkError", "connection reset");
  EXPECT_EQ(CheckReply(reply)->Code, "");
}

struct JsonCase {
  const char* content_type;
  const char* body;
  const char* code;
  const char* message;
  const char* request_id;
};

class JsonErrorBodyTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonErrorBodyTest, FillsCodeMessageAndRequestId) {
  const JsonCase& c = GetParam();
  std::optional<StorageErrorResponse> error = CheckReply(MakeReply(403, c.body, c.content_type));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, c.code);
  EXPECT_EQ(error->Message, c.message);
  EXPECT_EQ(error->RequestId, c.request_id);
}

// For JSON, "0" stands for a code that could not be read as an integer: missing, quoted, 4.5, or
// in a body that does not parse. An empty Code means JSON was not tried at all. A bad code does
// not discard the message, as the quoted "403" row shows. A leading space and a charset parameter
// are tolerated in the content type, but a leading tab is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonErrorBodyTest,
    testing::Values(
        JsonCase{" application/json; charset=utf-8",
                 R"({"code": 403, "message": "m", "request_id": "r"})", "403", "m", "r"},
        JsonCase{"application/json", R"({"message": "m"})", "0", "m", ""},
        JsonCase{"application/json", "not json", "0", "", ""},
        JsonCase{"application/json", "", "0", "", ""},
        JsonCase{"application/json", R"({"code": "403", "message": "m"})", "0", "m", ""},
        JsonCase{"application/json", R"({"code": 4.5})", "0", "", ""},
        // An XML code wins; JSON is read only when Code is still empty.
        JsonCase{"application/json", "<Error><Code>X</Code></Error>", "X", "", ""},
        // Other content types leave a JSON body unread.
        JsonCase{"text/plain", R"({"code": 403})", "", "", ""},
        JsonCase{"\tapplication/json", R"({"code": 403})", "", "", ""}));

// Form decoding turns both %20 and + into spaces and %41 into A. One bad escape such as %zz leaves
// the whole address as it was, so even the + after it stays.
TEST(StorageErrorTextTest, AddressIsFormDecodedWhenItCanBe) {
  StorageErrorResponse error;
  error.Code = "C";
  error.reply.status = 400;
  error.reply.request_method = "GET";
  error.reply.request_url = "https://h/a%20b+c?x=%41";
  EXPECT_EQ(error.Text(), "GET https://h/a b c?x=A: 400 C(Message: , RequestId: , TraceId: )");
  error.reply.request_url = "https://h/a%zz+b";
  EXPECT_EQ(error.Text(), "GET https://h/a%zz+b: 400 C(Message: , RequestId: , TraceId: )");
}

TEST(StorageErrorTextTest, HeadersStandInOnlyForEmptyIds) {
  StorageErrorResponse error;
  error.reply.status = 503;
  error.reply.request_method = "GET";
  error.reply.request_url = "https://h/";
  error.reply.headers.Set("X-Cos-Request-Id", "hr");
  error.reply.headers.Set("X-Cos-Trace-Id", "ht");
  EXPECT_EQ(error.Text(), "GET https://h/: 503 (Message: , RequestId: hr, TraceId: ht)");
  // The headers are still set at this point, so br and bt show that ids from the body take
  // precedence.
  error.RequestId = "br";
  error.TraceId = "bt";
  EXPECT_EQ(error.Text(), "GET https://h/: 503 (Message: , RequestId: br, TraceId: bt)");
}

}  // namespace
}  // namespace objectstorage
