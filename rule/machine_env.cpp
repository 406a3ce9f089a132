#include "rule/machine_env.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/crypto/crypto.h"
#include "common/http/curl/bound_transport.h"
#include "common/http/curl/transport.h"
#include "common/process_environment.h"

namespace rule {
namespace {

int64_t SystemWallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SystemWallClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<uint64_t> RandomNonce() {
  const std::string bytes = common::crypto::RandomBytes(sizeof(uint64_t));
  if (bytes.size() != sizeof(uint64_t)) return std::nullopt;
  uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value >> 1;
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::unique_ptr<common::http::Transport> CurlTransportFor(
    const common::http::NetworkSettings& settings) {
  return std::make_unique<common::http::BoundTransport>(common::http::DefaultCurlTransport(),
                                                        settings);
}

}  // namespace

common::Env MachineEnv() {
  common::Env env;
  env.variable = common::GetEnv;
  env.wall_clock = SystemWallClockSeconds;
  env.wall_clock_milliseconds = SystemWallClockMilliseconds;
  env.nonce = RandomNonce;
  env.sleep = SleepSeconds;
  env.standard_output = &common::StandardOutput();
  env.standard_error = &common::StandardError();
  env.transport = CurlTransportFor;
  env.trace = common::GetEnv("RULE_TRACE") == "1";
  return env;
}

}  // namespace rule
