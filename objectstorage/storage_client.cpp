#include "objectstorage/storage_client.h"

#include <algorithm>
#include <thread>

#include "common/http/curl/transport.h"
#include "common/http/transport.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/reply_check.h"
#include "objectstorage/settings.h"

namespace objectstorage {
namespace {

using common::http::HttpReply;
using common::http::HttpRequest;

common::Status DeadlineExceeded() {
  return common::Status::Error(common::http::kTimeoutError, "context deadline exceeded");
}

}  // namespace

StorageClient::StorageClient(std::optional<StorageBaseUrls> base_urls,
                             std::optional<common::http::Client> http_client)
    : http_client_(http_client ? *std::move(http_client)
                               : common::http::Client(&common::http::DefaultCurlTransport(),
                                                      StorageRedirectRefusal)),
      base_urls_(std::move(base_urls).value_or(StorageBaseUrls{})) {}

bool StorageClient::PassesAddressCheck(const SendOptions& options) const {
  if (!options.base) return false;
  const common::http::Url& base = *options.base;
  const std::string text = base.String();
  return !base.scheme.empty() && !base.Hostname().empty() &&
         (!MatchesStorageDomainRule(text) || MatchesBucketAddressRule(text));
}

HttpRequest StorageClient::BuildRequest(const SendOptions& options) const {
  common::Result<common::http::Url> relative = common::http::ParseUrl(options.relative_address);
  const common::http::Url address = common::http::ResolveReference(*options.base, *relative);
  HttpRequest request;
  request.method = options.method;
  request.url = address.String();
  request.host = address.host;
  if (!request.host.empty() && request.host.back() == ':') request.host.pop_back();
  request.headers.Set("User-Agent", DefaultUserAgent());
  if (options.retry) request.headers.Set("X-Cos-Sdk-Retry", "true");
  return request;
}

StorageClient::TryOutcome StorageClient::RunTry(const SendOptions& options,
                                                common::Deadline deadline,
                                                BucketEncryptionResult* result) {
  if (!PassesAddressCheck(options)) return {std::nullopt, InvalidBucketError()};
  HttpRequest request = BuildRequest(options);
  if (common::HasPassed(deadline)) return {std::nullopt, DeadlineExceeded()};
  request.deadline = deadline;
  const std::string method = request.method;
  const std::string url = request.url;

  common::Result<HttpReply> sent = http_client_.Do(std::move(request));
  if (!sent.ok()) {
    return {std::nullopt, common::HasPassed(deadline) ? DeadlineExceeded() : sent.status()};
  }
  HttpReply reply = std::move(sent).value();
  if (reply.request_method.empty()) reply.request_method = method;
  if (reply.request_url.empty()) reply.request_url = url;

  if (std::optional<StorageErrorResponse> error = CheckReply(reply)) {
    common::Status failure = ErrorReplyStatus(std::move(*error));
    return {std::move(reply), std::move(failure)};
  }
  if (!reply.body_error.ok()) {
    common::Status read_failure = reply.body_error;
    return {std::move(reply), std::move(read_failure)};
  }
  common::Status decoded = DecodeBucketEncryption(reply.body, result);
  if (!decoded.ok()) return {std::move(reply), std::move(decoded)};
  return {std::move(reply), common::Status()};
}

common::Result<BucketEncryptionResult> StorageClient::QueryBucketEncryption(
    common::Deadline deadline) {
  BucketEncryptionResult result;
  SendOptions options{base_urls_.BucketURL, "GET", "/?encryption", false};
  const StorageRetryOptions& retry = settings_.RetryOpt;
  const int count = std::max(1, retry.Count);
  StorageRetryError retries;
  TryOutcome outcome;
  for (int attempt = 0; attempt < count; ++attempt) {
    if (!outcome.error.ok()) retries.errors.push_back(outcome.error);
    options.retry = attempt > 0;
    outcome = RunTry(options, deadline, &result);

    const bool retryable = !outcome.error.ok() && !IsInvalidBucketError(outcome.error) &&
                           (!outcome.reply || outcome.reply->status >= 500);
    if (retryable && retry.AutoSwitchHost && attempt >= count - 2 && options.base &&
        (!outcome.reply || !outcome.reply->headers.Has("X-Cos-Request-Id"))) {
      options.base = SwitchToAlternateDomain(*options.base);
    }
    if (!retryable) break;
    if (retry.Interval.count() > 0 && attempt + 1 < count)
      std::this_thread::sleep_for(retry.Interval);
  }

  if (outcome.error.ok()) return result;
  if (outcome.error.kind() == kErrorReplyKind) return std::move(outcome.error);
  retries.errors.push_back(std::move(outcome.error));
  return RetryErrorStatus(std::move(retries));
}

}  // namespace objectstorage
