// A common::Env for tests, with nothing of the real machine in it: fixed
// clocks, page faults and nonce, sleeps recorded instead of slept, output
// kept in strings, the trace log switched by a field, and every invocation's
// transport handed to one transport that the test keeps (the network
// settings it was made with are recorded).
#ifndef TESTS_COMMON_FAKE_ENV_H_
#define TESTS_COMMON_FAKE_ENV_H_

#include <cstdint>
#include <functional>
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
#include "common/trace_log.h"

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

// The machine a test makes up: set its fields, then hand env() to the code
// under test. The function's variables are not the machine's: a test hands
// them with the invocation (runtime::InvocationContext).
class FakeMachine {
 public:
  int64_t now = 1700000000;
  int64_t now_milliseconds = 0;  // past `now`
  int64_t monotonic_microseconds = 5000000;
  common::PageFaults faults{7, 0};
  std::optional<uint64_t> nonce = 1;
  std::vector<double> sleeps;
  StringSink out;
  StringSink err;
  // The trace log on: its lines go to `err`.
  bool trace = false;
  // Every invocation's transport sends through this one; must be set before
  // an invocation asks for it.
  common::http::Transport* transport = nullptr;
  // The network settings of each transport made, in order (see env()).
  std::function<void(const common::http::NetworkSettings&)> on_transport;

  FakeMachine() = default;
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // An Env over this machine; it refers to this object, which outlives it.
  const common::Env& env() const { return env_; }

 private:
  class FakeEnv final : public common::Env {
   public:
    explicit FakeEnv(FakeMachine* machine) : machine_(machine), trace_on_(*this) {}
    int64_t NowUnixSeconds() const override { return machine_->now; }
    int64_t NowUnixMilliseconds() const override {
      return machine_->now * 1000 + machine_->now_milliseconds;
    }
    int64_t MonotonicMicroseconds() const override { return machine_->monotonic_microseconds; }
    common::PageFaults PageFaultsSoFar() const override { return machine_->faults; }
    std::optional<uint64_t> Nonce() const override { return machine_->nonce; }
    void SleepFor(double seconds) const override { machine_->sleeps.push_back(seconds); }
    common::OutputSink& StandardOutput() const override { return machine_->out; }
    common::OutputSink& StandardError() const override { return machine_->err; }
    std::unique_ptr<common::http::Transport> NewTransport(
        const common::http::NetworkSettings& settings) const override {
      if (machine_->on_transport) machine_->on_transport(settings);
      return std::make_unique<ForwardingTransport>(machine_->transport);
    }
    const common::TraceLog& Trace() const override {
      return machine_->trace ? trace_on_ : trace_off_;
    }

   private:
    FakeMachine* machine_;
    common::TraceLog trace_on_;
    common::TraceLog trace_off_;
  };

  FakeEnv env_{this};
};

}  // namespace env_testing

#endif  // TESTS_COMMON_FAKE_ENV_H_
