// The machine the process runs on, as the one common::Env that main builds.
#ifndef RULE_MACHINE_ENV_H_
#define RULE_MACHINE_ENV_H_

#include <memory>
#include <mutex>

#include "common/env.h"
#include "common/trace_log.h"
#include "common/variables.h"

namespace common::http {
class CurlTransport;
}  // namespace common::http

namespace rule {

// The real machine: the system clock, CLOCK_MONOTONIC and getrusage for the
// trace log, OpenSSL's random source, std::this_thread::sleep_for,
// descriptors 1 and 2, and the process's libcurl transport (made at its
// first use, so that start-up does not pay for it). Safe to use from several
// threads at once. main never destroys its own: other threads may still send
// while the process exits.
class MachineEnv final : public common::Env {
 public:
  // Reads the trace switch from `start_up`, the variables the process
  // started with: the trace log is on when RULE_TRACE is "1" there, for the
  // whole process.
  explicit MachineEnv(const common::Variables& start_up);
  ~MachineEnv() override;
  MachineEnv(const MachineEnv&) = delete;
  MachineEnv& operator=(const MachineEnv&) = delete;

  int64_t NowUnixSeconds() const override;
  int64_t NowUnixMilliseconds() const override;
  int64_t MonotonicMicroseconds() const override;
  common::PageFaults PageFaultsSoFar() const override;
  std::optional<uint64_t> Nonce() const override;
  void SleepFor(double seconds) const override;
  common::OutputSink& StandardOutput() const override;
  common::OutputSink& StandardError() const override;
  // A BoundTransport over the process's CurlTransport, whose trace steps go
  // to Trace().
  std::unique_ptr<common::http::Transport> NewTransport(
      const common::http::NetworkSettings& settings) const override;
  const common::TraceLog& Trace() const override { return *trace_; }

 private:
  std::unique_ptr<const common::TraceLog> trace_;
  mutable std::once_flag curl_made_;
  mutable std::unique_ptr<common::http::CurlTransport> curl_;
};

}  // namespace rule

#endif  // RULE_MACHINE_ENV_H_
