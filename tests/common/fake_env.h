// A common::Env for tests, with nothing of the real machine in it: variables
// from a map, a fixed clock and nonce, sleeps recorded instead of slept,
// output kept in strings, and every invocation's transport handed to one
// transport that the test keeps (the network settings it was made with are
// recorded).
#ifndef TESTS_COMMON_FAKE_ENV_H_
#define TESTS_COMMON_FAKE_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/http/transport.h"
#include "common/output.h"

namespace env_testing {

// A sink that keeps everything written to it.
class StringSink final : public common::OutputSink {
 public:
  void Write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // What was written since the last Take, and forgets it.
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(text_, std::string());
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Sends and prepares through a transport owned elsewhere.
class ForwardingTransport final : public common::http::Transport {
 public:
  explicit ForwardingTransport(common::http::Transport* target) : target_(target) {}
  common::Result<common::http::HttpReply> Send(const common::http::HttpRequest& request) override {
    return target_->Send(request);
  }
  void Prepare(const std::string& url) noexcept override { target_->Prepare(url); }

 private:
  common::http::Transport* target_;
};

class FakeMachine {
 public:
  std::map<std::string, std::string> variables;
  int64_t now = 1700000000;
  int64_t now_milliseconds = 0;  // past `now`
  std::optional<uint64_t> nonce = 1;
  std::vector<double> sleeps;
  StringSink out;
  StringSink err;
  bool trace = false;
  // Every invocation's transport sends through this one; must be set before
  // an invocation asks for it.
  common::http::Transport* transport = nullptr;
  // The network settings of each transport made, in order (see env()).
  std::function<void(const common::http::NetworkSettings&)> on_transport;

  // An Env over this machine; it refers to this object, which must outlive it.
  common::Env env() {
    common::Env env;
    env.variable = [this](const std::string& name) {
      auto found = variables.find(name);
      return found == variables.end() ? std::string() : found->second;
    };
    env.wall_clock = [this] { return now; };
    env.wall_clock_milliseconds = [this] { return now * 1000 + now_milliseconds; };
    env.nonce = [this] { return nonce; };
    env.sleep = [this](double seconds) { sleeps.push_back(seconds); };
    env.standard_output = &out;
    env.standard_error = &err;
    env.transport = [this](const common::http::NetworkSettings& settings)
        -> std::unique_ptr<common::http::Transport> {
      if (on_transport) on_transport(settings);
      return std::make_unique<ForwardingTransport>(transport);
    };
    env.trace = trace;
    return env;
  }
};

}  // namespace env_testing

#endif  // TESTS_COMMON_FAKE_ENV_H_
