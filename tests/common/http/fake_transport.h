// A scripted Transport for tests: each Send records the request and plays
// the next scripted step (a reply or a failure). Sends beyond the script
// fail, so a test that sends too often sees it.
#ifndef TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_
#define TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/http/transport.h"

namespace http_testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A reply with `status`, `body` and `headers`.
inline common::http::HttpReply MakeReply(int status, std::string body = "",
                                         HeaderList headers = {}) {
  common::http::HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  for (auto& [name, value] : headers) reply.headers.Add(name, value);
  return reply;
}

// A reply as the cloud API sends it: MakeReply with the header
// "Content-Type: application/json" unless `headers` say otherwise.
inline common::http::HttpReply JsonReply(int status, std::string body,
                                         HeaderList headers = {
                                             {"Content-Type", "application/json"}}) {
  return MakeReply(status, std::move(body), std::move(headers));
}

class FakeTransport : public common::http::Transport {
 public:
  // Scripts a reply, or a failure, as the next step.
  FakeTransport& Queue(common::Result<common::http::HttpReply> step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  FakeTransport& Reply(int status, std::string body = "", HeaderList headers = {}) {
    return Queue(MakeReply(status, std::move(body), std::move(headers)));
  }
  FakeTransport& Fail(std::string message) {
    return Queue(common::Status::Error(common::http::kNetworkError, std::move(message)));
  }

  // Plays the next step; a reply carries the request's method and address,
  // as the real transport's does.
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

  // Every request sent so far, in order.
  std::vector<common::http::HttpRequest> requests;

 private:
  std::deque<common::Result<common::http::HttpReply>> steps_;
};

}  // namespace http_testing

#endif  // TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_
