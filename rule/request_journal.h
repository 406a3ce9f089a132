// RequestJournal: the invocation's transport when an evidence record is
// asked for (RULE_EVIDENCE=1). It sends through the transport it wraps and
// notes every request, redirect hops and retries included, in order: which
// service, what was asked of which host, which try, and what came back,
// with the service's own request id, so that a record of the evaluation can
// be tied to the services' own logs. Without evidence it is not used at all.
#ifndef RULE_REQUEST_JOURNAL_H_
#define RULE_REQUEST_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/http/transport.h"

namespace rule {

// One request as the journal saw it.
struct RequestEntry {
  // "storage" (a host of the storage domains), "config", "kms", or "other".
  std::string service;
  // The object store's: the method and the path with its query.
  std::string method;
  std::string path;
  // The cloud APIs': the action (X-TC-Action).
  std::string action;
  std::string host;
  // Which try of its call (HttpRequest::attempt).
  int attempt = 1;
  // Absent when no reply came.
  std::optional<int> status;
  // The service's error code: the store's <Code>, the API's
  // Response.Error.Code; empty when none.
  std::string error_code;
  // The service's own id of the request: the store's X-Cos-Request-Id
  // header, the API's Response.RequestId; empty when none.
  std::string request_id;
  // Why no reply came (the transport's failure text), when none did.
  std::string failure;
  // From the request leaving to its reply (or failure), in milliseconds.
  int64_t milliseconds = 0;
};

class RequestJournal final : public common::http::Transport {
 public:
  // Sends through `inner`, which must outlive the journal.
  explicit RequestJournal(common::http::Transport& inner) : inner_(inner) {}

  // Sends through the inner transport, returning what it returned, and
  // notes the request (Entry).
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override;
  void Prepare(const std::string& url) noexcept override { inner_.Prepare(url); }

  // The requests sent so far, in order.
  const std::vector<RequestEntry>& entries() const { return entries_; }

 private:
  common::http::Transport& inner_;
  std::vector<RequestEntry> entries_;
};

// The entry of `request` answered by `reply` (or its failure) after
// `milliseconds`: the service from the request's host, the ids and codes
// read from the reply as each service writes them (its body decoded by its
// content coding when needed; an unreadable body gives none).
RequestEntry Entry(const common::http::HttpRequest& request,
                   const common::Result<common::http::HttpReply>& reply, int64_t milliseconds);

}  // namespace rule

#endif  // RULE_REQUEST_JOURNAL_H_
