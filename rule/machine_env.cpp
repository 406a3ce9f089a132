/*
 * Implements the process's clocks, random numbers, sleep, output and network access on top of the
 * operating system, OpenSSL and libcurl. The trace log is made in the constructor and the one
 * CurlTransport at the first NewTransport call, which hands it a pointer to that log. The other
 * methods keep no state of their own here.
 */
#include "rule/machine_env.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/crypto/crypto.h"
#include "common/http/curl/bound_transport.h"
#include "common/http/curl/transport.h"

namespace rule {

MachineEnv::MachineEnv(const common::Variables& start_up)
    : trace_(start_up.Get("RULE_TRACE") == "1" ? std::make_unique<common::TraceLog>(*this)
                                               : std::make_unique<common::TraceLog>()) {}

// Defined here because the header only declares CurlTransport, and unique_ptr needs the complete
// type to delete it.
MachineEnv::~MachineEnv() = default;

int64_t MachineEnv::NowUnixSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t MachineEnv::NowUnixMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t MachineEnv::MonotonicMicroseconds() const {
  // Counts from an arbitrary start, so only differences between two readings mean anything. For
  // example, 1 s and 500000000 ns give 1500000.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

common::PageFaults MachineEnv::PageFaultsSoFar() const {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return common::PageFaults{usage.ru_minflt, usage.ru_majflt};
}

std::optional<uint64_t> MachineEnv::Nonce() const {
  const std::string bytes = common::crypto::RandomBytes(sizeof(uint64_t));
  // A short result from the random source gives no nonce rather than a partly filled one.
  if (bytes.size() != sizeof(uint64_t)) return std::nullopt;
  uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  // The shift clears the top bit, so the nonce also fits a signed 64-bit integer.
  return value >> 1;
}

void MachineEnv::SleepFor(double seconds) const {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

common::OutputSink& MachineEnv::StandardOutput() const { return common::StandardOutput(); }

common::OutputSink& MachineEnv::StandardError() const { return common::StandardError(); }

std::unique_ptr<common::http::Transport> MachineEnv::NewTransport(
    const common::http::NetworkSettings& settings) const {
  // Threads that arrive together wait here until one has built the transport. Its options are set
  // just this once, while `settings` belong to each returned BoundTransport.
  std::call_once(curl_made_, [this] {
    common::http::CurlTransportOptions options;
    options.trace = trace_.get();
    curl_ = std::make_unique<common::http::CurlTransport>(options);
  });
  return std::make_unique<common::http::BoundTransport>(*curl_, settings);
}

}  // namespace rule
