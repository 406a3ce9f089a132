// From reply to outcome: content decoding, the error probe, parsing and the
// throttling retry loop.
#include "cloudapi/exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cloudapi/config_records.h"
#include "common/http/transport.h"
#include "common/json/json.h"
#include "tests/common/http/deflate.h"
#include "tests/common/http/fake_transport.h"

namespace cloudapi {
namespace {

using common::Status;
using common::http::Compression;
using common::http::HttpReply;
using common::http::HttpRequest;
using http_testing::Deflate;
using http_testing::JsonReply;

// Runs the exchange over scripted replies and describes the outcome as one
// text: the printed response, the error's text form, or "failure: " and the
// other failure's message.
struct ScriptedExchange {
  std::deque<common::Result<HttpReply>> replies;
  ExchangeOptions options;
  std::vector<double> waits;
  int sends = 0;

  std::string Outcome() {
    options.sleep = [this](double seconds) { waits.push_back(seconds); };
    SendFunction send = [this](const HttpRequest&) -> common::Result<HttpReply> {
      ++sends;
      if (replies.empty()) return Status::Error(common::http::kNetworkError, "no more replies");
      common::Result<HttpReply> reply = std::move(replies.front());
      replies.pop_front();
      return reply;
    };
    PutEvaluationsOutput output;
    common::Status failure = RunExchange(
        HttpRequest{}, send,
        [&output](std::string_view body) { return common::json::Decode(body, &output); }, options);
    if (failure.ok()) return common::json::Encode(output);
    if (const CloudApiError* error = AsApiError(failure)) {
      EXPECT_EQ(failure.kind(), kCloudApiErrorKind);
      EXPECT_EQ(failure.message(), error->ToString());
      return error->ToString();
    }
    return "failure: " + failure.message();
  }
};

HttpReply WithReadFailure(HttpReply reply, std::string cause) {
  reply.body_error = Status::Error(common::http::kTimeoutError, std::move(cause));
  return reply;
}

HttpReply WithReason(HttpReply reply, std::string reason) {
  reply.reason = std::move(reason);
  return reply;
}

constexpr char kEnvelopeError[] =
    R"({"Response":{"Error":{"Code":"InternalError","Message":"m"},"RequestId":"q-1"}})";
constexpr char kSuccess[] = R"({"Response":{"RequestId":"q-1"}})";

TEST(ExchangeTest, ReplyBecomesOutcome) {
  const std::string gzip_header_only = Deflate(kSuccess).substr(0, 12);
  struct Case {
    const char* name;
    HttpReply reply;
    std::string outcome;
    bool prefix = false;  // the rest is the JSON reader's own wording
  } cases[] = {
      {"200 with error envelope", JsonReply(200, kEnvelopeError),
       "[TencentCloudSDKError] Code=InternalError, Message=m, RequestId=q-1"},
      {"400 with error envelope", JsonReply(400, kEnvelopeError),
       "[TencentCloudSDKError] Code=InternalError, Message=m, RequestId=q-1"},
      {"502 with html", WithReason(JsonReply(502, "<html>bad</html>", {}), "Bad Gateway"),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, "
       "Message=Fail to parse json content: <html>bad</html>, because: ",
       true},
      {"500 without error", JsonReply(500, kSuccess),
       "[TencentCloudSDKError] Code=ClientError.HttpStatusCodeError, Message=Request fail with "
       "http status code: 500 Internal Server Error, with body: {\"Response\":{\"RequestId\":"
       "\"q-1\"}}"},
      {"reason phrase as received", WithReason(JsonReply(503, "{}"), "Slow Down"),
       "[TencentCloudSDKError] Code=ClientError.HttpStatusCodeError, Message=Request fail with "
       "http status code: 503 Slow Down, with body: {}"},
      {"older error form",
       JsonReply(200, R"({"code":4000,"message":"m","codeDesc":"InternalError"})"),
       "[TencentCloudSDKError] Code=InternalError, Message=m"},
      {"older form with code 0", JsonReply(200, R"({"code":0,"message":"m","codeDesc":"X"})"),
       R"({"Response":null})"},
      {"older form undecodable", JsonReply(200, R"({"code":"x"})"),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, "
       "Message=Fail to parse json content: {\"code\":\"x\"}, because: ",
       true},
      {"null body", JsonReply(200, "null"), R"({"Response":null})"},
      {"success", JsonReply(200, kSuccess), kSuccess},
      {"response not decodable", JsonReply(200, R"({"Response":{"RequestId":5}})"),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=Fail to parse json "
       "content: {\"Response\":{\"RequestId\":5}}, because: ",
       true},
      {"event stream",
       JsonReply(200, "data: x\n\n",
                 {{"Content-Type", "text/event-stream"}, {"X-TC-RequestId", "q-9"}}),
       "[TencentCloudSDKError] Code=ClientError.TypeError, Message=Response type does not "
       "implement SSEResponse, RequestId=q-9"},
      {"event stream with parameters is JSON",
       JsonReply(200, kEnvelopeError, {{"Content-Type", "text/event-stream; charset=utf-8"}}),
       "[TencentCloudSDKError] Code=InternalError, Message=m, RequestId=q-1"},
      {"octet stream is parsed as JSON",
       JsonReply(200, kEnvelopeError, {{"Content-Type", "application/octet-stream"}}),
       "[TencentCloudSDKError] Code=InternalError, Message=m, RequestId=q-1"},
      {"body read fails", WithReadFailure(JsonReply(200, "{\"Resp"), "timed out"),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=Fail to read http body, "
       "because: timed out"},
      {"stream body read fails",
       WithReadFailure(JsonReply(200, "", {{"Content-Type", "application/octet-stream"}}),
                       "connection reset"),
       "[TencentCloudSDKError] Code=ClientError.IOError, Message=Fail to read response body "
       "because connection reset"},
      {"brotli", JsonReply(200, kSuccess, {{"Content-Encoding", "br"}}),
       "failure: Content-Encoding not support: br"},
      {"gzip", JsonReply(200, Deflate(kSuccess), {{"Content-Encoding", "gzip"}}), kSuccess},
      {"raw deflate",
       JsonReply(200, Deflate(kSuccess, Compression::kRawDeflate),
                 {{"Content-Encoding", "deflate"}}),
       kSuccess},
      {"gzip header unreadable", JsonReply(200, "not gzip", {{"Content-Encoding", "gzip"}}),
       "failure: gzip: ", true},
      {"deflate bomb stops at the decoded limit",
       JsonReply(200, Deflate(std::string(64 << 20, '\0'), Compression::kRawDeflate),
                 {{"Content-Encoding", "deflate"}}),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=Fail to read http body, "
       "because: flate: decoded body larger than 4194304 bytes"},
      {"gzip bomb stops at the decoded limit",
       JsonReply(200, Deflate(std::string(64 << 20, '\0')), {{"Content-Encoding", "gzip"}}),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=Fail to read http body, "
       "because: gzip: decoded body larger than 4194304 bytes"},
      {"gzip data cut short", JsonReply(200, gzip_header_only, {{"Content-Encoding", "gzip"}}),
       "[TencentCloudSDKError] Code=ClientError.ParseJsonError, Message=Fail to read http body, "
       "because: gzip: ",
       true},
  };
  for (Case& c : cases) {
    ScriptedExchange run;
    run.replies.push_back(std::move(c.reply));
    std::string outcome = run.Outcome();
    if (c.prefix) {
      EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.name << ": " << outcome;
      EXPECT_GT(outcome.size(), c.outcome.size()) << c.name;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    EXPECT_EQ(run.sends, 1) << c.name;
    EXPECT_TRUE(run.waits.empty()) << c.name;
  }
}

std::string Throttled(int n) {
  return R"({"Response":{"Error":{"Code":"RequestLimitExceeded","Message":"slow down"},)"
         R"("RequestId":"q-)" +
         std::to_string(n) + R"("}})";
}

TEST(ExchangeTest, RateLimitRetriesWaitTwoToTheN) {
  ScriptedExchange run;
  run.options.rate_limit_max_retries = 2;
  for (int n = 1; n <= 3; ++n) run.replies.push_back(JsonReply(200, Throttled(n)));
  EXPECT_EQ(run.Outcome(),
            "[TencentCloudSDKError] Code=RequestLimitExceeded, Message=slow down, RequestId=q-3");
  EXPECT_EQ(run.waits, (std::vector<double>{1, 2}));
  EXPECT_EQ(run.sends, 3);
}

TEST(ExchangeTest, RateLimitRetryUsesTheGivenWaitAndStopsOnSuccess) {
  ScriptedExchange run;
  run.options.rate_limit_max_retries = 5;
  run.options.rate_limit_retry_wait = [](int n) { return 0.5 * (n + 1); };
  run.replies.push_back(JsonReply(400, Throttled(1)));
  run.replies.push_back(JsonReply(200, kSuccess));
  EXPECT_EQ(run.Outcome(), kSuccess);
  EXPECT_EQ(run.waits, (std::vector<double>{0.5}));
}

TEST(ExchangeTest, WithoutRetriesTheFirstThrottledReplyEndsTheCall) {
  ScriptedExchange run;
  run.replies.push_back(JsonReply(200, Throttled(1)));
  run.replies.push_back(JsonReply(200, kSuccess));
  EXPECT_EQ(run.Outcome(),
            "[TencentCloudSDKError] Code=RequestLimitExceeded, Message=slow down, RequestId=q-1");
  EXPECT_EQ(run.sends, 1);
  EXPECT_TRUE(run.waits.empty());
}

// A transport failure, a time-out as much as a refused connection, ends the
// call after one send, whatever the throttling retries allow.
TEST(ExchangeTest, TransportFailureIsANetworkError) {
  struct Case {
    const char* name;
    int rate_limit_retries;
    const char* kind;
  } cases[] = {
      {"refused", 0, common::http::kNetworkError},
      {"time-out", 0, common::http::kTimeoutError},
      {"time-out with throttling retries", 3, common::http::kTimeoutError},
  };
  for (const Case& c : cases) {
    ScriptedExchange run;
    run.options.rate_limit_max_retries = c.rate_limit_retries;
    for (int i = 0; i < 4; ++i) {
      run.replies.push_back(
          Status::Error(c.kind, "Post \"https://config.example.com/\": connection failed"));
    }
    EXPECT_EQ(run.Outcome(),
              "[TencentCloudSDKError] Code=ClientError.NetworkError, Message=Fail to get response "
              "because Post \"https://config.example.com/\": connection failed")
        << c.name;
    EXPECT_EQ(run.sends, 1) << c.name;
    EXPECT_TRUE(run.waits.empty()) << c.name;
  }
}

TEST(FindErrorInBodyTest, MatchesKeysIgnoringCase) {
  std::optional<CloudApiError> error =
      FindErrorInBody(R"({"response":{"error":{"code":"E","message":"m"},"requestid":"q"}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, (CloudApiError{"E", "m", "q"}));
  EXPECT_FALSE(FindErrorInBody(R"({"Response":{"Error":{"Code":""},"RequestId":"q"}})"));
}

}  // namespace
}  // namespace cloudapi
