/*
 * Carries one API call through its attempts. Each reply is decoded, then probed for an error
 * before its HTTP status is looked at; a throttling error may lead to another attempt, other
 * errors end the call, and a reply without one goes on to parsing and the caller's decoder. Send
 * failures join the same retry path only when nothing was sent. The retry budget, the wait and the
 * deadline are judged in one place for both cases, and the loop keeps no state between attempts
 * but their count.
 */
#include "cloudapi/exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/deadline.h"
#include "common/http/content_coding.h"
#include "common/http/transport.h"
#include "common/json/json.h"

namespace cloudapi {
namespace {

using common::Status;
using common::http::HttpReply;
using common::http::HttpRequest;

// The error envelope of API 3.0 replies. None of its fields can be absent:
// a missing member leaves a text empty.
struct EnvelopeError {
  // An empty Code is how the probe recognises a reply without an error, so a successful reply,
  // which has no Error member, passes.
  std::string Code;
  std::string Message;
  static const common::json::FieldTable<EnvelopeError>& JsonFields() {
    static const common::json::FieldTable<EnvelopeError> table{
        common::json::Field<&EnvelopeError::Code>("Code"),
        common::json::Field<&EnvelopeError::Message>("Message")};
    return table;
  }
};

struct EnvelopeResponse {
  EnvelopeError Error;
  std::string RequestId;
  static const common::json::FieldTable<EnvelopeResponse>& JsonFields() {
    static const common::json::FieldTable<EnvelopeResponse> table{
        common::json::Field<&EnvelopeResponse::Error>("Error"),
        common::json::Field<&EnvelopeResponse::RequestId>("RequestId")};
    return table;
  }
};

struct ErrorEnvelope {
  EnvelopeResponse Response;
  static const common::json::FieldTable<ErrorEnvelope>& JsonFields() {
    static const common::json::FieldTable<ErrorEnvelope> table{
        common::json::Field<&ErrorEnvelope::Response>("Response")};
    return table;
  }
};

// The older error form, still returned by some gateways.
struct LegacyError {
  // Zero means no error, so a body without a "code" member is not taken for the older form.
  int64_t code = 0;
  std::string message;
  std::string codeDesc;
  static const common::json::FieldTable<LegacyError>& JsonFields() {
    static const common::json::FieldTable<LegacyError> table{
        common::json::Field<&LegacyError::code>("code"),
        common::json::Field<&LegacyError::message>("message"),
        common::json::Field<&LegacyError::codeDesc>("codeDesc")};
    return table;
  }
};

CloudApiError ParseJsonError(std::string_view body, const Status& failure) {
  // The whole body goes into the message, so the caller sees what was received. The request id
  // stays empty because it could not be read.
  return CloudApiError{
      kParseJsonErrorCode,
      "Fail to parse json content: " + std::string(body) + ", because: " + failure.message(), ""};
}

// Content types whose body is a stream, never probed for an error.
bool IsStreamContentType(const HttpReply& reply) {
  const std::string type = reply.headers.Get("Content-Type").value_or("");
  return type == "text/event-stream" || type == "application/octet-stream";
}

// Without a wait function the waits double from one second: n = 0, 1, 2 give 1, 2 and 4 seconds.
double WaitSeconds(const RetryWait& wait, int n) { return wait ? wait(n) : std::ldexp(1.0, n); }

void Warn(const ExchangeOptions& options, const char* what, int n, int max, double wait,
          const std::string& cause) {
  if (!options.debug || options.log == nullptr) return;
  char head[160];
  // snprintf cuts the head at the buffer's size. The cause is appended outside the buffer, so a
  // long one is kept whole.
  std::snprintf(head, sizeof head, "[WARN] %s, retrying (%d/%d) in %f seconds: ", what, n, max,
                wait);
  options.log->Print(head + cause);
}

void Sleep(const ExchangeOptions& options, double seconds) {
  if (seconds > 0 && options.sleep) options.sleep(seconds);
}

// A transport failure as the call's "ClientError.NetworkError".
Status NetworkError(const Status& failure) {
  return ApiErrorStatus(
      CloudApiError{kNetworkErrorCode, "Fail to get response because " + failure.message(), ""});
}

// The wait before retry `n` of `request`, or none when no retry is left:
// the retries are used up, or the wait would leave the attempt less than
// kMinimumRetryTime before the request's deadline.
std::optional<double> RetryWaitFor(const HttpRequest& request, int n,
                                   const ExchangeOptions& options) {
  // `n` counts from 0, so max_retries = 2 allows retries after attempts 0 and 1 and makes three
  // attempts at most.
  if (n >= options.max_retries) return std::nullopt;
  const double wait = WaitSeconds(options.retry_wait, n);
  if (request.deadline.has_value()) {
    // A negative wait counts as zero here, matching Sleep, which skips it.
    const auto start =
        common::DeadlineClock::now() + std::chrono::duration_cast<common::DeadlineClock::duration>(
                                           std::chrono::duration<double>(std::max(wait, 0.0)));
    // With a deadline 1.4 seconds away and a wait of 1 second, 0.4 seconds would remain, less than
    // the half second required, so the call ends now with the failure it has instead of sleeping
    // first.
    if (*request.deadline - start < kMinimumRetryTime) return std::nullopt;
  }
  return wait;
}

// Looks at every reply, whatever its status, before the response is parsed.
std::optional<CloudApiError> ProbeReply(const HttpReply& reply) {
  // A stream reply is never retried: only an error found by this probe can lead to another
  // attempt.
  if (IsStreamContentType(reply)) return std::nullopt;
  if (!reply.body_error.ok()) {
    return CloudApiError{kParseJsonErrorCode,
                         "Fail to read http body, because: " + reply.body_error.message(), ""};
  }
  // The status has not been checked yet, so a 502 with an HTML body is reported as a JSON parse
  // error, and an API error keeps its own code whatever the status.
  return FindErrorInBody(reply.body);
}

// Turns a reply that passed the probe into the call's outcome.
Status ParseReply(const HttpReply& reply, const ResponseDecoder& decode) {
  if (reply.headers.Get("Content-Type").value_or("") == "text/event-stream") {
    return ApiErrorStatus(CloudApiError{kTypeErrorCode,
                                        "Response type does not implement SSEResponse",
                                        reply.headers.Get("X-TC-RequestId").value_or("")});
  }
  // The probe read the body unless it was a stream; only then can reading
  // still fail here.
  if (!reply.body_error.ok()) {
    return ApiErrorStatus(CloudApiError{
        kIoErrorCode, "Fail to read response body because " + reply.body_error.message(), ""});
  }
  // Only 200 is accepted; other success codes such as 204 fail here too.
  if (reply.status != 200) {
    return ApiErrorStatus(CloudApiError{
        kHttpStatusCodeErrorCode,
        "Request fail with http status code: " + reply.StatusText() + ", with body: " + reply.body,
        ""});
  }
  // For a probed reply this finds nothing new. It matters for "application/octet-stream", which
  // skipped the probe; an error found here is final, even a throttling one.
  if (std::optional<CloudApiError> error = FindErrorInBody(reply.body)) {
    return ApiErrorStatus(std::move(*error));
  }
  if (Status decoded = decode(reply.body); !decoded.ok()) {
    return ApiErrorStatus(ParseJsonError(reply.body, decoded));
  }
  return Status();
}

}  // namespace

std::optional<CloudApiError> FindErrorInBody(std::string_view body) {
  ErrorEnvelope envelope;
  if (Status s = common::json::Decode(body, &envelope); !s.ok()) return ParseJsonError(body, s);
  if (!envelope.Response.Error.Code.empty()) {
    return CloudApiError{envelope.Response.Error.Code, envelope.Response.Error.Message,
                         envelope.Response.RequestId};
  }
  LegacyError legacy;
  // The same body is decoded again into another record, since a body without the newer envelope
  // may still hold the older form.
  if (Status s = common::json::Decode(body, &legacy); !s.ok()) return ParseJsonError(body, s);
  // codeDesc becomes the error's Code and the number is dropped:
  // {"code":4000,"message":"m","codeDesc":"X"} gives Code "X" and message "m".
  if (legacy.code != 0) return CloudApiError{legacy.codeDesc, legacy.message, ""};
  return std::nullopt;
}

ReplyIdentity IdentifyReply(std::string_view body) {
  ErrorEnvelope envelope;
  // A failed decode may have filled part of the envelope, so empty texts are returned instead of
  // it.
  if (!common::json::Decode(body, &envelope).ok()) return {};
  return ReplyIdentity{envelope.Response.RequestId, envelope.Response.Error.Code};
}

bool IsThrottled(std::string_view code) {
  const std::string_view throttled = kRequestLimitExceededCode;
  // The size check comes first, so that indexing the character after the prefix stays in range.
  // Requiring a dot there keeps out longer names that merely start with the same word.
  return code == throttled || (code.size() > throttled.size() && code.starts_with(throttled) &&
                               code[throttled.size()] == '.');
}

Status RunExchange(const HttpRequest& request, const SendFunction& send,
                   const ResponseDecoder& decode, const ExchangeOptions& options) {
  // The caller's request is const, so the attempt number is set on a copy.
  HttpRequest attempt = request;
  for (int n = 0;; ++n) {
    attempt.attempt = n + 1;
    common::Result<HttpReply> sent = send(attempt);
    if (!sent.ok()) {
      Status failure = NetworkError(sent.status());
      // If anything may have been sent, the service could have acted on the request, so repeating
      // it could run the action twice.
      if (!common::http::NothingWasSent(sent.status())) return failure;
      const std::optional<double> wait = RetryWaitFor(request, n, options);
      if (!wait) return failure;
      Warn(options, "request not sent", n, options.max_retries, *wait, failure.message());
      Sleep(options, *wait);
      continue;
    }
    HttpReply& reply = sent.value();
    // A coding the client cannot undo is the client's failure, not the API's.
    if (Status decoded = common::http::UndoContentCoding(&reply); !decoded.ok()) {
      return Status::Error(kApiClientFailure, decoded.message());
    }
    std::optional<CloudApiError> error = ProbeReply(reply);
    if (!error.has_value()) return ParseReply(reply, decode);
    const std::optional<double> wait =
        IsThrottled(error->Code) ? RetryWaitFor(request, n, options) : std::nullopt;
    // The wait is empty both for errors that are not throttling and when no retry is left; either
    // way this attempt's error is the result.
    if (!wait) return ApiErrorStatus(std::move(*error));
    Warn(options, "rate limit exceeded", n, options.max_retries, *wait, error->ToString());
    Sleep(options, *wait);
  }
}

}  // namespace cloudapi
