// Env: what the process gets from the machine, as one value built once in
// main (rule/machine_env.h) and handed down to every invocation, so that no
// step reaches for the machine on its own and tests can replace all of it
// (tests/common/fake_env.h): the environment variables, the wall clock, the
// random source, sleeping, standard output and error, the HTTPS transport,
// and the trace switch.
#ifndef COMMON_ENV_H_
#define COMMON_ENV_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/output.h"

namespace common::http {
class Transport;
struct NetworkSettings;
}  // namespace common::http

namespace common {

struct Env {
  // The value of an environment variable, empty text when it is unset: the
  // process environment as the runtime left it, an invocation's variables
  // applied.
  std::function<std::string(const std::string& name)> variable;
  // Whole seconds since the Unix epoch (request signatures are dated by it).
  std::function<int64_t()> wall_clock;
  // Milliseconds since the Unix epoch, on the same clock (evidence records
  // are dated by it).
  std::function<int64_t()> wall_clock_milliseconds;
  // A random non-negative 63-bit integer from a cryptographic source (the
  // Config requests' nonces); none when the source fails.
  std::function<std::optional<uint64_t>()> nonce;
  // Blocks the calling thread for `seconds`.
  std::function<void(double seconds)> sleep;
  // The event, remediation and outcome lines; the debug lines. Never null.
  OutputSink* standard_output = nullptr;
  OutputSink* standard_error = nullptr;
  // The HTTPS transport as one invocation's network settings (proxies,
  // trusted roots) make it; it shares the process's connections.
  std::function<std::unique_ptr<http::Transport>(const http::NetworkSettings&)> transport;
  // RULE_TRACE was "1" when the process started (common/trace_log.h).
  bool trace = false;
};

}  // namespace common

#endif  // COMMON_ENV_H_
