// EnvWrapper: an Env made from another by changing a few of its members.
#ifndef COMMON_ENV_WRAPPER_H_
#define COMMON_ENV_WRAPPER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "common/env.h"
#include "common/http/transport.h"

namespace common {

// An Env that hands every call to another (`target`, which must outlive
// it), for an Env that differs from it in a few members only.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(const Env& target) : target_(target) {}

  int64_t NowUnixSeconds() const override { return target_.NowUnixSeconds(); }
  int64_t NowUnixMilliseconds() const override { return target_.NowUnixMilliseconds(); }
  int64_t MonotonicMicroseconds() const override { return target_.MonotonicMicroseconds(); }
  PageFaults PageFaultsSoFar() const override { return target_.PageFaultsSoFar(); }
  std::optional<uint64_t> Nonce() const override { return target_.Nonce(); }
  void SleepFor(double seconds) const override { target_.SleepFor(seconds); }
  OutputSink& StandardOutput() const override { return target_.StandardOutput(); }
  OutputSink& StandardError() const override { return target_.StandardError(); }
  std::unique_ptr<http::Transport> NewTransport(
      const http::NetworkSettings& settings) const override {
    return target_.NewTransport(settings);
  }
  const TraceLog& Trace() const override { return target_.Trace(); }

 private:
  const Env& target_;
};

}  // namespace common

#endif  // COMMON_ENV_WRAPPER_H_
