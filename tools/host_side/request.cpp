/*
 * Fills an InvokeRequest with fixed function details and a deadline computed from the wall clock
 * at the time of the call.
 */
#include "tools/host_side/request.h"

#include <chrono>
#include <utility>

namespace runtime {

InvokeRequest LocalInvokeRequest(std::string payload, std::string request_id) {
  const auto deadline = std::chrono::system_clock::now() + std::chrono::minutes(1);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  InvokeRequest request;
  request.Payload = std::move(payload);
  request.RequestId = std::move(request_id);
  // Whole seconds and the remainder: 5'250'000'000 ns would give Seconds 5 and Nanos 250'000'000.
  request.Deadline.Seconds = nanos / 1'000'000'000;
  request.Deadline.Nanos = nanos % 1'000'000'000;
  request.Namespace = "default";
  request.FunctionName = "bucket-encryption-rule";
  request.FunctionVersion = "$LATEST";
  request.MemoryLimitInMb = 128;
  // Equals the one minute used for the deadline; change both together.
  request.TimeLimitInMs = 60'000;
  return request;
}

}  // namespace runtime
