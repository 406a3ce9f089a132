// The one fake Transport of the tests: each Send records the request and
// plays the next scripted step (a reply or a failure); once the script is
// used up, the answer function answers (when set), else the send fails, so a
// test that sends too often sees it. Prepare calls are recorded.
#ifndef TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_
#define TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_

#include <deque>
#include <functional>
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
  // Answers every send beyond the script: `answer` gets the request and the
  // number of requests sent so far, this one included.
  using Answer =
      std::function<common::Result<common::http::HttpReply>(const common::http::HttpRequest&, int)>;

  FakeTransport() = default;
  explicit FakeTransport(Answer answer) : answer_(std::move(answer)) {}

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
  // Replaces the answer to sends beyond the script.
  FakeTransport& AnswerWith(Answer answer) {
    answer_ = std::move(answer);
    return *this;
  }

  // Plays the next step; a reply carries the request's method and address,
  // as the real transport's does.
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    requests.push_back(request);
    common::Result<common::http::HttpReply> step =
        common::Status::Error(common::http::kNetworkError, "unscripted request");
    if (!steps_.empty()) {
      step = std::move(steps_.front());
      steps_.pop_front();
    } else if (answer_) {
      step = answer_(request, static_cast<int>(requests.size()));
    }
    if (step.ok()) {
      step->request_method = request.method;
      step->request_url = request.url;
    }
    return step;
  }

  void Prepare(const std::string& url) noexcept override { prepared.push_back(url); }

  // Every request sent so far, in order.
  std::vector<common::http::HttpRequest> requests;
  // Every address Prepare was called with, in order.
  std::vector<std::string> prepared;

 private:
  std::deque<common::Result<common::http::HttpReply>> steps_;
  Answer answer_;
};

}  // namespace http_testing

#endif  // TESTS_COMMON_HTTP_FAKE_TRANSPORT_H_
