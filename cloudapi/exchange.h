// The exchange of one API call: sending the signed request (sent again after
// throttling, when the settings allow), undoing the reply's content encoding, looking
// for an error in the reply, and decoding the reply into the response.
#ifndef CLOUDAPI_EXCHANGE_H_
#define CLOUDAPI_EXCHANGE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "cloudapi/api_error.h"
#include "cloudapi/debug_log.h"
#include "cloudapi/settings.h"
#include "common/http/message.h"
#include "common/status.h"

namespace cloudapi {

// One attempt: sends the request and returns the reply or the transport's
// failure.
using SendFunction =
    std::function<common::Result<common::http::HttpReply>(const common::http::HttpRequest&)>;
// Blocks the calling thread for `seconds`.
using SleepFunction = std::function<void(double seconds)>;
// Fills the caller's response from an accepted reply body; a failure is a
// decoding failure whose message describes it.
using ResponseDecoder = std::function<common::Status(std::string_view body)>;

// The least time an attempt is given: a retry whose wait would leave less
// than this before the call's deadline is not made.
inline constexpr std::chrono::milliseconds kMinimumRetryTime{500};

struct ExchangeOptions {
  // Retries of attempts the API did not process (ApiClientSettings). Null
  // wait means 2^n seconds.
  int max_retries = 0;
  RetryWait retry_wait;
  SleepFunction sleep;  // required when a retry can happen
  // Retry warnings go to `log` when `debug` is set.
  bool debug = false;
  const DebugLog* log = nullptr;
};

// Runs the exchange for `request`. Returns ok when the reply was accepted
// and `decode` filled the response, else the call's failure: a CloudApiError
// (ApiErrorStatus) or another failure. A failure of `send` is
// "ClientError.NetworkError". Only an attempt that was not processed is
// sent again (IsThrottled, or a send failure that carries
// common::http::NothingSent), at most `options.max_retries` times, each
// after its wait, and only while the wait leaves kMinimumRetryTime before
// `request.deadline`; the last attempt's outcome is the call's.
[[nodiscard]] common::Status RunExchange(const common::http::HttpRequest& request,
                                         const SendFunction& send, const ResponseDecoder& decode,
                                         const ExchangeOptions& options);

// What an API reply body says of itself: its Response.RequestId and, when
// it is an error envelope, Response.Error.Code; empty texts where the body
// (JSON, as the API writes it) does not say.
struct ReplyIdentity {
  std::string request_id;
  std::string error_code;
};
ReplyIdentity IdentifyReply(std::string_view body);

// Whether `code` says the API throttled the call without processing it:
// "RequestLimitExceeded", or a code beginning "RequestLimitExceeded.".
bool IsThrottled(std::string_view code);

// Looks for an error in a reply body: the error envelope
// {"Response":{"Error":{"Code","Message"},"RequestId"}} with a non-empty
// Code, then the older form {"code","message","codeDesc"} with a non-zero
// code. A body that decodes as neither is "ClientError.ParseJsonError". The
// JSON literal null holds no error.
std::optional<CloudApiError> FindErrorInBody(std::string_view body);

}  // namespace cloudapi

#endif  // CLOUDAPI_EXCHANGE_H_
