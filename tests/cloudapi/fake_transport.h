// A scripted Transport for the cloud API tests: records every request and
// answers with the replies (or failures) queued in advance.
#ifndef TESTS_CLOUDAPI_FAKE_TRANSPORT_H_
#define TESTS_CLOUDAPI_FAKE_TRANSPORT_H_

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/http/transport.h"

namespace cloudapi::testing {

class FakeTransport : public common::http::Transport {
 public:
  void Queue(common::Result<common::http::HttpReply> reply) { replies_.push_back(std::move(reply)); }

  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    sent_.push_back(request);
    if (replies_.empty()) {
      return common::Status::Error(common::http::kNetworkError, "no reply scripted");
    }
    common::Result<common::http::HttpReply> reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  const std::vector<common::http::HttpRequest>& sent() const { return sent_; }

 private:
  std::deque<common::Result<common::http::HttpReply>> replies_;
  std::vector<common::http::HttpRequest> sent_;
};

// A reply with `status`, `body` and the given headers.
inline common::http::HttpReply MakeReply(
    int status, std::string body,
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type",
                                                                 "application/json"}}) {
  common::http::HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  for (auto& [name, value] : headers) reply.headers.Add(name, value);
  return reply;
}

}  // namespace cloudapi::testing

#endif  // TESTS_CLOUDAPI_FAKE_TRANSPORT_H_
