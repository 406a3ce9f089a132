// From reply to outcome: content decoding, the error probe, parsing and the
// throttling retry loop.
#include "cloudapi/exchange.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cloudapi/config_records.h"
#include "cloudapi/settings.h"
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
  // One entry is used up per send, from the front. An entry is either a reply or a transport
  // failure.
  std::deque<common::Result<HttpReply>> replies;
  // Tests set the retry options before calling Outcome, which replaces only the sleep function.
  ExchangeOptions options;
  common::Deadline deadline;
  // Seconds asked of each sleep, in order. Nothing really sleeps, so long backoffs cost the tests
  // no time.
  std::vector<double> waits;
  int sends = 0;

  // Meant to be called once per object, because waits and sends are never reset. The sleep
  // function stored in options keeps a pointer to this object, so the object must not be copied or
  // moved and then run again.
  std::string Outcome() {
    options.sleep = [this](double seconds) { waits.push_back(seconds); };
    SendFunction send = [this](const HttpRequest&) -> common::Result<HttpReply> {
      // Counted before the script is checked, so a send beyond the last scripted reply still shows
      // up in the total.
      ++sends;
      // Calling front() on an empty deque would be undefined, so an unplanned send gets a failure
      // instead. It carries no NothingSent detail and therefore is not retried.
      if (replies.empty()) return Status::Error(common::http::kNetworkError, "no more replies");
      // The reply has to be moved out before pop_front destroys the element.
      common::Result<HttpReply> reply = std::move(replies.front());
      replies.pop_front();
      return reply;
    };
    PutEvaluationsOutput output;
    HttpRequest request;
    request.deadline = deadline;
    // The decoder writes into output through a reference, so output is declared first and outlives
    // the call. RunExchange itself returns only a status.
    common::Status failure = RunExchange(
        request, send,
        [&output](std::string_view body) { return common::json::Decode(body, &output); }, options);
    if (failure.ok()) return common::json::Encode(output);
    // An API error travels inside the status as a detail. The checks below hold the status to the
    // same kind and text as that error, so callers may read either one.
    if (const CloudApiError* error = AsApiError(failure)) {
      EXPECT_EQ(failure.kind(), kCloudApiErrorKind);
      EXPECT_EQ(failure.message(), error->ToString());
      return error->ToString();
    }
    return "failure: " + failure.message();
  }
};

// Status and body stay as given, so a case can pair the part of a body that arrived with the
// failure that cut it short.
HttpReply WithReadFailure(HttpReply reply, std::string cause) {
  reply.body_error = Status::Error(common::http::kTimeoutError, std::move(cause));
  return reply;
}

// The reason is quoted in the HTTP status error, so a 503 with "Slow Down" is reported as "503
// Slow Down" and not with the standard phrase.
HttpReply WithReason(HttpReply reply, std::string reason) {
  reply.reason = std::move(reason);
  return reply;
}

// Sent with status 200 and with 400, and the outcome is the same: an error in the body takes
// precedence over the HTTP status.
constexpr char kEnvelopeError[] =
    R"({"Response":{"Error":{"Code":"InternalError","Message":"m"},"RequestId":"q-1"}})";
constexpr char kSuccess[] = R"({"Response":{"RequestId":"q-1"}})";

// The cases pin the order of the checks. The body is probed for an error first, so a 502 with HTML
// is a parse error. Only a body that parses and holds no error reaches the status check, as the
// plain 500 does, and only then is the response decoded.
TEST(ExchangeTest, ReplyBecomesOutcome) {
  // A gzip header without optional fields takes 10 bytes, so 12 bytes leave a readable header and
  // almost no data. The failure then comes while reading the body and is an API error, whereas
  // "not gzip" fails at the header and gives a plain failure.
  const std::string gzip_header_only = Deflate(kSuccess).substr(0, 12);
  // The two bomb cases inflate to 64 << 20 = 67108864 bytes, sixteen times the limit of 4194304,
  // from a much smaller compressed body. They pass only if the limit applies to the decoded size.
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
  // The loop variable is not const because each reply is moved into the script, after which
  // c.reply must not be read.
  for (Case& c : cases) {
    ScriptedExchange run;
    run.replies.push_back(std::move(c.reply));
    std::string outcome = run.Outcome();
    if (c.prefix) {
      EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.name << ": " << outcome;
      // The outcome must be longer than the prefix, so an error that ends in "because: " with no
      // cause after it fails the case.
      EXPECT_GT(outcome.size(), c.outcome.size()) << c.name;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    // The default options allow no retry, so each case ends after one send and no wait, whatever
    // its outcome.
    EXPECT_EQ(run.sends, 1) << c.name;
    EXPECT_TRUE(run.waits.empty()) << c.name;
  }
}

// The number ends up in the RequestId, which lets a test tell which attempt's reply became the
// outcome: Throttled(3) carries q-3.
std::string Throttled(int n) {
  return R"({"Response":{"Error":{"Code":"RequestLimitExceeded","Message":"slow down"},)"
         R"("RequestId":"q-)" +
         std::to_string(n) + R"("}})";
}

// With max_retries at 2 there are three sends. The default waits are 2^0 = 1 and 2^1 = 2 seconds,
// no wait follows the last send, and the outcome is the last reply, q-3.
TEST(ExchangeTest, RateLimitRetriesWaitTwoToTheN) {
  ScriptedExchange run;
  run.options.max_retries = 2;
  for (int n = 1; n <= 3; ++n) run.replies.push_back(JsonReply(200, Throttled(n)));
  EXPECT_EQ(run.Outcome(),
            "[TencentCloudSDKError] Code=RequestLimitExceeded, Message=slow down, RequestId=q-3");
  EXPECT_EQ(run.waits, (std::vector<double>{1, 2}));
  EXPECT_EQ(run.sends, 3);
}

TEST(ExchangeTest, RateLimitRetryUsesTheGivenWaitAndStopsOnSuccess) {
  ScriptedExchange run;
  run.options.max_retries = 5;
  // The argument counts retries from zero, so the first wait is 0.5 * (0 + 1) = 0.5. A count from
  // one would give 1.0 and fail the check below.
  run.options.retry_wait = [](int n) { return 0.5 * (n + 1); };
  run.replies.push_back(JsonReply(400, Throttled(1)));
  run.replies.push_back(JsonReply(200, kSuccess));
  EXPECT_EQ(run.Outcome(), kSuccess);
  EXPECT_EQ(run.waits, (std::vector<double>{0.5}));
}

// The queued success would be the outcome if a second send took place, so q-1 shows that retrying
// has to be asked for.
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
    int max_retries;
    const char* kind;
  } cases[] = {
      {"refused", 0, common::http::kNetworkError},
      {"time-out", 0, common::http::kTimeoutError},
      {"time-out with throttling retries", 3, common::http::kTimeoutError},
  };
  for (const Case& c : cases) {
    ScriptedExchange run;
    run.options.max_retries = c.max_retries;
    // Four failures cover the first send and the three retries that the last case allows, so a
    // wrong retry would show in the send count and not as an exhausted script.
    for (int i = 0; i < 4; ++i) {
      run.replies.push_back(
          Status::Error(c.kind, "Post \"https://config.example.com/\": connection failed"));
    }
    // Refusals and time-outs give the same error code. The transport's kind is not kept in the
    // outcome, only its message.
    EXPECT_EQ(run.Outcome(),
              "[TencentCloudSDKError] Code=ClientError.NetworkError, Message=Fail to get response "
              "because Post \"https://config.example.com/\": connection failed")
        << c.name;
    EXPECT_EQ(run.sends, 1) << c.name;
    EXPECT_TRUE(run.waits.empty()) << c.name;
  }
}

// What the API did not process is sent again: a throttled attempt (its
// code or a finer one below it) and one that never left. A failure after
// the request may have left is not, and neither is any other error.
TEST(ExchangeTest, RetriesOnlyWhatWasNotProcessed) {
  const common::Result<HttpReply> success = JsonReply(200, kSuccess);
  // The NothingSent detail is what permits another send. The kind alone does not, since the
  // refused case in TransportFailureIsANetworkError has the same kind.
  const common::Result<HttpReply> not_sent =
      Status::WithDetail(common::http::kNetworkError, "Post \"https://c/\": Connection refused",
                         common::http::NothingSent{});
  // Without the detail the request may have reached the API, and sending it again could have it
  // processed twice.
  const common::Result<HttpReply> lost =
      Status::Error(common::http::kTimeoutError, "Post \"https://c/\": Operation timed out");
  // The return type is spelled out so that the result can stand beside success and not_sent in one
  // vector.
  auto envelope = [](std::string code) -> common::Result<HttpReply> {
    return JsonReply(
        200, R"({"Response":{"Error":{"Code":")" + code + R"(","Message":"m"},"RequestId":"q"}})");
  };
  struct Case {
    const char* name;
    // An empty list stands for a script of throttled replies only, which the loop below fills in.
    std::vector<common::Result<HttpReply>> replies;
    int sends;
    bool succeeds;
  };
  const Case cases[] = {
      {"throttled once", {envelope("RequestLimitExceeded"), success}, 2, true},
      {"throttled by a finer code",
       {envelope("RequestLimitExceeded.UinLimitExceeded"), envelope("RequestLimitExceeded"),
        success},
       3,
       true},
      {"throttled every time", {}, 4, false},
      {"not sent, then sent", {not_sent, success}, 2, true},
      {"not sent every time", {not_sent, not_sent, not_sent, not_sent, success}, 4, false},
      {"lost after sending", {lost, success}, 1, false},
      {"a look-alike code", {envelope("RequestLimitExceededX"), success}, 1, false},
      {"another error", {envelope("InternalError"), success}, 1, false},
  };
  for (const Case& c : cases) {
    ScriptedExchange run;
    // Three retries allow four sends at most. The script for "not sent every time" has a success
    // in fifth place, so one send too many would turn the expected failure into a success.
    run.options.max_retries = 3;
    run.options.retry_wait = [](int n) { return 0.01 * (n + 1); };
    // The replies are copied, not moved, because the cases are const.
    run.replies.assign(c.replies.begin(), c.replies.end());
    if (c.replies.empty()) {
      for (int i = 0; i < 5; ++i) run.replies.push_back(envelope("RequestLimitExceeded"));
    }
    const std::string outcome = run.Outcome();
    EXPECT_EQ(outcome == kSuccess, c.succeeds) << c.name << ": " << outcome;
    EXPECT_EQ(run.sends, c.sends) << c.name;
    // There is one wait between two sends and none after the last. Each case expects at least one
    // send, so the subtraction cannot go below zero.
    EXPECT_EQ(run.waits.size(), static_cast<size_t>(c.sends - 1)) << c.name;
  }
}

// A retry whose wait would leave the attempt too little time before the
// deadline is not made: the last answer is the call's.
TEST(ExchangeTest, RetriesStayWithinTheDeadline) {
  ScriptedExchange run;
  run.options.max_retries = 3;
  run.options.retry_wait = [](int) { return 0.4; };
  // A wait of 0.4 s out of 0.8 s would leave at most 0.4 s for the next attempt, which counts as
  // too little. The retry is refused before the wait begins, so waits stays empty although
  // max_retries is 3.
  run.deadline = common::DeadlineClock::now() + std::chrono::milliseconds(800);
  for (int n = 1; n <= 4; ++n) run.replies.push_back(JsonReply(200, Throttled(n)));
  EXPECT_EQ(run.Outcome(),
            "[TencentCloudSDKError] Code=RequestLimitExceeded, Message=slow down, RequestId=q-1");
  EXPECT_EQ(run.sends, 1);
  EXPECT_TRUE(run.waits.empty());
}

// The upper bound is the smaller of 0.2 * 2^n and 2.0, and the draw picks a fraction of it. For n
// = 3 the bound is 1.6, and for n = 4 it would be 3.2 and is cut to 2.0. A draw of top / 2 at n =
// 2 gives half of 0.8, which is 0.4. A large n such as 60 must stay at the cap.
TEST(FullJitterBackoffTest, WaitsLieBetweenZeroAndTheCappedExponential) {
  // This is 2^63 - 1, the draw that yields the whole bound.
  const uint64_t top = (uint64_t{1} << 63) - 1;
  struct Case {
    // With no value drawn the wait is the whole bound and not zero, so a failing random source
    // still slows the retries down.
    std::optional<uint64_t> draw;
    int n;
    double wait;
  };
  const Case cases[] = {
      {0, 0, 0.0},       {top, 0, 0.2},          {top, 1, 0.4},
      {top, 3, 1.6},     {top, 4, 2.0},          {top, 60, 2.0},
      {top / 2, 2, 0.4}, {std::nullopt, 1, 0.4}, {std::nullopt, 9, 2.0},
  };
  for (const Case& c : cases) {
    RetryWait wait = FullJitterBackoff(0.2, 2.0, [&c] { return c.draw; });
    // A tolerance is needed because the fraction is computed in floating point, and top / 2 is not
    // exactly half of top.
    EXPECT_NEAR(wait(c.n), c.wait, 1e-9) << c.n;
  }
}

// A body that is empty, not JSON, null or of another shape gives empty strings and no failure, so
// callers can identify a reply without checking first whether it parses.
TEST(IdentifyReplyTest, RequestIdAndErrorCodeAsTheBodySaysThem) {
  EXPECT_EQ(IdentifyReply(R"({"Response":{"RequestId":"q-1"}})").request_id, "q-1");
  const ReplyIdentity error = IdentifyReply(
      R"({"Response":{"Error":{"Code":"RequestLimitExceeded","Message":"m"},"RequestId":"q-2"}})");
  EXPECT_EQ(error.request_id, "q-2");
  EXPECT_EQ(error.error_code, "RequestLimitExceeded");
  for (const char* body : {"", "not json", "null", R"({"Response":1})"}) {
    const ReplyIdentity none = IdentifyReply(body);
    EXPECT_EQ(none.request_id, "") << body;
    EXPECT_EQ(none.error_code, "") << body;
  }
}

TEST(FindErrorInBodyTest, MatchesKeysIgnoringCase) {
  std::optional<CloudApiError> error =
      FindErrorInBody(R"({"response":{"error":{"code":"E","message":"m"},"requestid":"q"}})");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, (CloudApiError{"E", "m", "q"}));
  // An Error object with an empty Code counts as no error.
  EXPECT_FALSE(FindErrorInBody(R"({"Response":{"Error":{"Code":""},"RequestId":"q"}})"));
}

}  // namespace
}  // namespace cloudapi
