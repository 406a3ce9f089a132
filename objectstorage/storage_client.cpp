/*
 * Sends a bucket's encryption query and encryption put, and reduces each call to one
 * common::Status. A public operation fills a SendOptions through QueryOptions and passes it to
 * Call with a reader for the successful reply; Call loops over RunTry, which checks the base
 * address, builds the request, sends it and sorts the reply. The options are shared by the tries
 * of a call: Call rewrites their base, retry mark and attempt number, while body and headers stay
 * as set. Failures pile up in a StorageRetryError until a try settles the call.
 */
#include "objectstorage/storage_client.h"

#include <algorithm>
#include <chrono>

#include "common/crypto/crypto.h"
#include "common/http/content_coding.h"
#include "common/http/transport.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/reply_check.h"
#include "objectstorage/settings.h"

namespace objectstorage {
namespace {

using common::http::HttpReply;
using common::http::HttpRequest;

// The failure of a try that ran out of time; `nothing_sent` when it ended
// before its request left (common::http::NothingSent).
common::Status DeadlineExceeded(bool nothing_sent) {
  constexpr char kText[] = "context deadline exceeded";
  if (!nothing_sent) return common::Status::Error(common::http::kTimeoutError, kText);
  return common::Status::WithDetail(common::http::kTimeoutError, kText,
                                    common::http::NothingSent{});
}

}  // namespace

// Absent addresses become a StorageBaseUrls without bucket_url, which RunTry turns into
// InvalidBucketError on the first try.
StorageClient::StorageClient(std::optional<StorageBaseUrls> base_urls,
                             common::http::Client http_client)
    : http_client_(std::move(http_client)),
      base_urls_(std::move(base_urls).value_or(StorageBaseUrls{})) {}

// Needs options.base to be set and the relative address to parse, since both are dereferenced
// unchecked; RunTry tests the base before calling.
HttpRequest StorageClient::BuildRequest(const SendOptions& options) const {
  common::Result<common::http::Url> relative = common::http::ParseUrl(options.relative_address);
  const common::http::Url address = common::http::ResolveReference(*options.base, *relative);
  HttpRequest request;
  request.method = options.method;
  request.url = address.String();
  request.host = address.host;
  // An address with a colon but an empty port, such as "host:", gives the host "host".
  if (!request.host.empty() && request.host.back() == ':') request.host.pop_back();
  request.body = options.body;
  for (const common::http::Headers::Entry& header : options.headers.entries()) {
    request.headers.Add(header.first, header.second);
  }
  request.headers.Set("User-Agent", DefaultUserAgent());
  request.attempt = options.attempt;
  if (options.retry) request.headers.Set("X-Cos-Sdk-Retry", "true");
  return request;
}

StorageClient::TryOutcome StorageClient::RunTry(const SendOptions& options,
                                                common::Deadline deadline,
                                                const ReplyReader& read_success) {
  if (!options.base || !IsAcceptedBaseAddress(*options.base)) {
    return {std::nullopt, InvalidBucketError()};
  }
  HttpRequest request = BuildRequest(options);
  if (common::HasPassed(deadline)) return {std::nullopt, DeadlineExceeded(true)};
  request.deadline = deadline;
  // Copied now because the request is moved into Do; they fill in a reply that does not name its
  // request.
  const std::string method = request.method;
  const std::string url = request.url;

  common::Result<HttpReply> sent = http_client_.Do(std::move(request), options.redirects);
  if (!sent.ok()) {
    // A failure that surfaces after the deadline is reported as a timeout whatever its cause,
    // keeping only the mark that nothing was sent.
    if (!common::HasPassed(deadline)) return {std::nullopt, sent.status()};
    return {std::nullopt, DeadlineExceeded(common::http::NothingWasSent(sent.status()))};
  }
  HttpReply reply = std::move(sent).value();
  if (reply.request_method.empty()) reply.request_method = method;
  if (reply.request_url.empty()) reply.request_url = url;
  // A body in a coding the client cannot undo is a body that did not
  // arrive: no decision is read from it, an error reply's fields included.
  if (common::Status decoded = common::http::UndoContentCoding(&reply);
      !decoded.ok() && reply.body_error.ok()) {
    reply.body_error = std::move(decoded);
  }

  // Looked for before body_error, so where both apply the error reply is what the try reports.
  if (std::optional<StorageErrorResponse> error = CheckReply(reply)) {
    common::Status failure = ErrorReplyStatus(std::move(*error));
    return {std::move(reply), std::move(failure)};
  }
  if (!reply.body_error.ok()) {
    // Copied before the return, whose braces move the reply out first.
    common::Status read_failure = reply.body_error;
    return {std::move(reply), std::move(read_failure)};
  }
  common::Status read = read_success(reply);
  return {std::move(reply), std::move(read)};
}

StorageClient::SendOptions StorageClient::QueryOptions(std::string method) const {
  SendOptions options;
  options.base = base_urls_.bucket_url;
  options.method = std::move(method);
  options.relative_address = "/?encryption";
  return options;
}

common::Status StorageClient::Call(SendOptions options, common::Deadline deadline,
                                   const ReplyReader& read_success) {
  const StorageRetryOptions& retry = settings_.retry;
  const int count = std::max(1, retry.count);
  StorageRetryError retries;
  TryOutcome outcome;
  for (int attempt = 0; attempt < count; ++attempt) {
    // A failure is listed here only when another try follows, so the last one is not yet in the
    // list when the loop ends.
    if (!outcome.error.ok()) retries.errors.push_back(outcome.error);
    options.retry = attempt > 0;
    options.attempt = attempt + 1;
    outcome = RunTry(options, deadline, read_success);

    // No reply or a 503 is tried again; a 404, a rejected address or a 200 whose body failed to
    // decode ends the loop.
    const bool retryable = !outcome.error.ok() && !IsInvalidBucketError(outcome.error) &&
                           (!outcome.reply || outcome.reply->status >= 500);
    // With a count of 3 this first holds after attempt 1, so attempt 2, the last, goes to the
    // alternate domain. A reply carrying X-Cos-Request-Id keeps the address.
    if (retryable && retry.auto_switch_host && attempt >= count - 2 && options.base &&
        (!outcome.reply || !outcome.reply->headers.Has("X-Cos-Request-Id"))) {
      options.base = SwitchToAlternateDomain(*options.base);
    }
    if (!retryable) break;
    // No pause follows the last try; an interval of 500 ms is passed as 0.5 seconds.
    if (retry.interval.count() > 0 && attempt + 1 < count && retry.sleep) {
      retry.sleep(std::chrono::duration<double>(retry.interval).count());
    }
  }

  if (outcome.error.ok() || outcome.error.kind() == kErrorReplyKind) return outcome.error;
  retries.errors.push_back(std::move(outcome.error));
  return RetryErrorStatus(std::move(retries));
}

common::Result<BucketEncryptionResult> StorageClient::QueryBucketEncryption(
    common::Deadline deadline, common::http::Redirects redirects) {
  BucketEncryptionResult result;
  SendOptions options = QueryOptions("GET");
  options.redirects = redirects;
  common::Status status = Call(std::move(options), deadline, [&result](const HttpReply& reply) {
    result = BucketEncryptionResult();
    return DecodeBucketEncryption(reply.body, &result);
  });
  if (!status.ok()) return status;
  return result;
}

common::Status StorageClient::PutBucketEncryption(const BucketEncryptionRule& rule,
                                                  common::Deadline deadline) {
  SendOptions options = QueryOptions("PUT");
  // The body must be set first: digest and length are computed from it.
  options.body = EncodeBucketEncryption(rule);
  options.headers.Set("Content-Type", "application/xml");
  options.headers.Set("Content-MD5", common::crypto::Base64(common::crypto::Md5(options.body)));
  options.headers.Set("Content-Length", std::to_string(options.body.size()));
  // A change goes to the bucket's own address or nowhere.
  options.redirects = common::http::Redirects::kHandBack;
  return Call(std::move(options), deadline, [](const HttpReply&) { return common::Status(); });
}

}  // namespace objectstorage
