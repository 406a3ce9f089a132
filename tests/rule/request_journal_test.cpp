// The journal of an evaluation's requests: what it notes of each.
#include "rule/request_journal.h"

#include <gtest/gtest.h>

#include "tests/common/http/deflate.h"
#include "tests/common/http/fake_transport.h"

namespace rule {
namespace {

using common::http::HttpRequest;
using http_testing::FakeTransport;

// Drives a RequestJournal over a fake transport loaded with replies, then compares the journal's
// entries with a table. The fake answers sends in the order its replies were queued, so the queued
// replies, the Send calls and the table rows must stay in step: moving one means moving the
// matching two. Storage requests come from the plain helper, and the API ones from the helper that
// adds an action header.
HttpRequest Request(std::string method, std::string url, int attempt = 1) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.attempt = attempt;
  return request;
}

// The action travels in the X-TC-Action header and the path is just "/", so a journal can tell one
// API call from another only by that header.
HttpRequest ApiRequest(std::string host, std::string action) {
  HttpRequest request = Request("POST", "https://" + host + "/");
  request.headers.Set("X-TC-Action", action);
  return request;
}

TEST(RequestJournalTest, NotesEachRequestAsItsServiceWritesIt) {
  FakeTransport transport;
  transport
      .Reply(404, "<Error><Code>NoSuchBucket</Code><RequestId>body-id</RequestId></Error>",
             {{"X-Cos-Request-Id", "cos-1"}})
      .Reply(503, "<Error><Code>SlowDown</Code><RequestId>body-id</RequestId></Error>")
      .Fail("Get \"https://b-1.cos.ap-x.myqcloud.com/?encryption\": Connection reset")
      .Queue(http_testing::JsonReply(
          200, R"({"Response":{"Error":{"Code":"RequestLimitExceeded","Message":"m"},)"
               R"("RequestId":"api-1"}})"))
      .Queue(http_testing::JsonReply(200,
                                     http_testing::Deflate(R"({"Response":{"RequestId":"api-2"}})",
                                                           common::http::Compression::kRawDeflate),
                                     {{"Content-Encoding", "deflate"}}))
      .Queue(http_testing::JsonReply(200, "not json"));
  RequestJournal journal(transport);
  const std::string bucket = "https://b-1.cos.ap-x.myqcloud.com/?encryption";
  (void)journal.Send(Request("GET", bucket));
  (void)journal.Send(Request("GET", bucket, 2));
  (void)journal.Send(Request("PUT", bucket, 3));
  (void)journal.Send(ApiRequest("config.internal.tencentcloudapi.com", "PutEvaluations"));
  (void)journal.Send(ApiRequest("kms.internal.tencentcloudapi.com", "DescribeKey"));
  (void)journal.Send(ApiRequest("collector.example.net", "Anything"));

  const std::vector<RequestEntry>& entries = journal.entries();
  // The loop below indexes the table by entry number, so a wrong count has to end the test here,
  // before a seventh entry could read past the table.
  ASSERT_EQ(entries.size(), 6u);
  struct Expected {
    const char* service;
    const char* method;
    const char* path;
    const char* action;
    int attempt;
    // Stays unset when the transport failed and no HTTP status ever arrived, as in the third row.
    std::optional<int> status;
    const char* code;
    const char* request_id;
    bool failed;
  };
  // Row 1 has an id in both header and body, and the header's "cos-1" wins; row 2 has no header
  // and falls back to "body-id". The config row takes its error code from a 200 reply, and the kms
  // id is found only after inflating the body. The last request also carries an action header, yet
  // an unrecognized host is noted by method and path.
  const Expected expected[] = {
      {"storage", "GET", "/?encryption", "", 1, 404, "NoSuchBucket", "cos-1", false},
      {"storage", "GET", "/?encryption", "", 2, 503, "SlowDown", "body-id", false},
      {"storage", "PUT", "/?encryption", "", 3, std::nullopt, "", "", true},
      {"config", "", "", "PutEvaluations", 1, 200, "RequestLimitExceeded", "api-1", false},
      {"kms", "", "", "DescribeKey", 1, 200, "", "api-2", false},
      {"other", "POST", "/", "", 1, 200, "", "", false},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const RequestEntry& entry = entries[i];
    const Expected& want = expected[i];
    EXPECT_EQ(entry.service, want.service) << i;
    EXPECT_EQ(entry.method, want.method) << i;
    EXPECT_EQ(entry.path, want.path) << i;
    EXPECT_EQ(entry.action, want.action) << i;
    EXPECT_EQ(entry.attempt, want.attempt) << i;
    EXPECT_EQ(entry.status, want.status) << i;
    EXPECT_EQ(entry.error_code, want.code) << i;
    EXPECT_EQ(entry.request_id, want.request_id) << i;
    EXPECT_EQ(!entry.failure.empty(), want.failed) << i;
    // The fake may answer within the same millisecond, so zero is a valid duration.
    EXPECT_GE(entry.milliseconds, 0) << i;
  }
  EXPECT_EQ(entries[0].host, "b-1.cos.ap-x.myqcloud.com");
}

}  // namespace
}  // namespace rule
