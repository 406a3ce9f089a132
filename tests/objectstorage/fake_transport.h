// A scripted Transport for tests: each Send records the request and plays
// the next scripted step (a reply or a failure). Sends beyond the script
// fail, so a test that sends too often sees it.
#ifndef TESTS_OBJECTSTORAGE_FAKE_TRANSPORT_H_
#define TESTS_OBJECTSTORAGE_FAKE_TRANSPORT_H_

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/http/transport.h"

namespace objectstorage_testing {

class FakeTransport : public common::http::Transport {
 public:
  FakeTransport& Reply(int status, std::string body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    common::http::HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    for (auto& [name, value] : headers) reply.headers.Add(name, value);
    steps_.emplace_back(std::move(reply));
    return *this;
  }
  FakeTransport& Fail(std::string message) {
    steps_.emplace_back(common::Status::Error(common::http::kNetworkError, std::move(message)));
    return *this;
  }

  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    requests.push_back(request);
    if (steps_.empty()) {
      return common::Status::Error(common::http::kNetworkError, "unscripted request");
    }
    common::Result<common::http::HttpReply> step = std::move(steps_.front());
    steps_.pop_front();
    if (step.ok()) {
      step->request_method = request.method;
      step->request_url = request.url;
    }
    return step;
  }

  std::vector<common::http::HttpRequest> requests;

 private:
  std::deque<common::Result<common::http::HttpReply>> steps_;
};

}  // namespace objectstorage_testing

#endif  // TESTS_OBJECTSTORAGE_FAKE_TRANSPORT_H_
