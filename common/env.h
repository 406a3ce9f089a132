// Env: what the process gets from the machine, as one small interface in the
// manner of LevelDB's Env. main builds the machine's (rule/machine_env.h) and
// hands it to every invocation, so that no step reaches for the machine on
// its own, and tests replace all of it (tests/common/fake_env.h). The rule
// uses every member. The function's variables are not here: they come with
// each invocation (runtime/invocation_context.h).
#ifndef COMMON_ENV_H_
#define COMMON_ENV_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "common/output.h"

namespace common::http {
class Transport;
struct NetworkSettings;
}  // namespace common::http

namespace common {

class TraceLog;

// Page faults of the process so far (getrusage): minor and major.
struct PageFaults {
  long minor = 0;
  long major = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Whole seconds since the Unix epoch: request signatures and the debug
  // lines' time stamps are dated by it, an exemption's day read from it.
  virtual int64_t NowUnixSeconds() const = 0;
  // Milliseconds since the Unix epoch, on the same clock (evidence records
  // are dated by it).
  virtual int64_t NowUnixMilliseconds() const = 0;
  // Microseconds on the machine's monotonic clock (CLOCK_MONOTONIC), and the
  // process's page faults so far: what a trace line shows (trace_log.h).
  virtual int64_t MonotonicMicroseconds() const = 0;
  virtual PageFaults PageFaultsSoFar() const = 0;
  // A random non-negative 63-bit integer from a cryptographic source (the
  // cloud API requests' nonces, the jitter of their retries); none when the
  // source fails.
  virtual std::optional<uint64_t> Nonce() const = 0;
  // Blocks the calling thread for `seconds`: every pause between tries.
  virtual void SleepFor(double seconds) const = 0;
  // The event, remediation and outcome lines; the debug and trace lines.
  virtual OutputSink& StandardOutput() const = 0;
  virtual OutputSink& StandardError() const = 0;
  // The HTTPS transport as one invocation's network settings (proxies,
  // trusted roots) make it; every one shares the process's connections.
  virtual std::unique_ptr<http::Transport> NewTransport(
      const http::NetworkSettings& settings) const = 0;
  // The trace log of the process (trace_log.h), the one home of the trace
  // switch: on when RULE_TRACE was "1" as the process started.
  virtual const TraceLog& Trace() const = 0;
};

}  // namespace common

#endif  // COMMON_ENV_H_
