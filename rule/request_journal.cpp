/*
 * Times each send and turns the request and its outcome into one journal entry. The host decides
 * the service, and the service decides both which request fields are noted and how the reply is
 * read for ids and codes. The caller gets the inner transport's result unchanged, since the entry
 * is made from a const reference or a copy.
 */
#include "rule/request_journal.h"

#include <chrono>

#include "cloudapi/constants.h"
#include "cloudapi/exchange.h"
#include "common/http/content_coding.h"
#include "common/http/url.h"
#include "objectstorage/address_rules.h"
#include "objectstorage/reply_check.h"

namespace rule {
namespace {

std::string ServiceOf(const std::string& host) {
  if (host == cloudapi::kConfigEndpoint) return "config";
  if (host == cloudapi::kKeyServiceEndpoint) return "kms";
  if (objectstorage::MatchesStorageDomainRule(host + "/")) return "storage";
  return "other";
}

// The path and query of an absolute URL.
std::string PathOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  const size_t path = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

void ReadStorageReply(const common::http::HttpReply& reply, RequestEntry* entry) {
  entry->request_id = reply.headers.Get("X-Cos-Request-Id").value_or("");
  if (std::optional<objectstorage::StorageErrorResponse> error = objectstorage::CheckReply(reply)) {
    entry->error_code = error->Code;
    // The header wins; the id in the error body is used only when the header is missing or empty.
    if (entry->request_id.empty()) entry->request_id = error->RequestId;
  }
}

// Takes a copy because undoing the content coding changes the reply, and the caller's must stay as
// it was received.
void ReadApiReply(common::http::HttpReply reply, RequestEntry* entry) {
  if (!common::http::UndoContentCoding(&reply).ok() || !reply.body_error.ok()) return;
  const cloudapi::ReplyIdentity identity = cloudapi::IdentifyReply(reply.body);
  entry->request_id = identity.request_id;
  entry->error_code = identity.error_code;
}

}  // namespace

RequestEntry Entry(const common::http::HttpRequest& request,
                   const common::Result<common::http::HttpReply>& reply, int64_t milliseconds) {
  RequestEntry entry;
  common::Result<common::http::Url> url = common::http::ParseUrl(request.url);
  // A URL that does not parse still yields an entry, under the request's own host field.
  entry.host = url.ok() ? url->Hostname() : request.host;
  entry.service = ServiceOf(entry.host);
  entry.attempt = request.attempt;
  entry.milliseconds = milliseconds;
  if (entry.service == "storage" || entry.service == "other") {
    entry.method = request.method;
    entry.path = PathOf(request.url);
  } else {
    entry.action = request.headers.Get("X-TC-Action").value_or("");
  }
  if (!reply.ok()) {
    entry.failure = reply.status().message();
    return entry;
  }
  entry.status = reply->status;
  if (entry.service == "storage") {
    ReadStorageReply(*reply, &entry);
  } else if (entry.service != "other") {
    ReadApiReply(*reply, &entry);
  }
  return entry;
}

common::Result<common::http::HttpReply> RequestJournal::Send(
    const common::http::HttpRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  common::Result<common::http::HttpReply> reply = inner_.Send(request);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  entries_.push_back(Entry(request, reply, took.count()));
  return reply;
}

}  // namespace rule
