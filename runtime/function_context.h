// What an invocation hands to the handler besides its event: the function
// context built from the InvokeRequest, and the invocation context that
// carries it together with the deadline.
#ifndef RUNTIME_FUNCTION_CONTEXT_H_
#define RUNTIME_FUNCTION_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "common/deadline.h"
#include "common/json/json.h"

namespace runtime {

// The calling application, as the request's client context names it.
struct ClientApplication {
  std::string InstallationID;
  std::string AppTitle;
  std::string AppVersionCode;
  std::string AppPackageName;
  static const common::json::FieldTable<ClientApplication>& JsonFields();
};

// The request's client context (not the rule's event record of that name).
struct ClientContext {
  ClientApplication Client;
  std::map<std::string, std::string> Env;
  std::map<std::string, std::string> Custom;
  static const common::json::FieldTable<ClientContext>& JsonFields();
};

// Built for one invocation from its InvokeRequest.
// Field names are those of the host's function context: RequestID here, RequestId on the wire.
struct FunctionContext {
  std::string RequestID;
  std::string InvokedFunctionUnique;
  runtime::ClientContext ClientContext;
  std::string Namespace;
  std::string FunctionName;
  std::string FunctionVersion;
  int32_t MemoryLimitInMb = 0;
  int32_t TimeLimitInMs = 0;
  std::map<std::string, std::string> Environment;
  std::string TencentcloudRegion;
  std::string TencentcloudAppID;
  std::string TencentcloudUin;
  std::string FunctionTrace;
};

// An instant as seconds and nanoseconds after 1970-01-01 00:00:00 UTC, with
// nanos in [0, 999999999].
struct Instant {
  int64_t seconds = 0;
  int64_t nanos = 0;
};

// The instant `seconds` + `nanos` nanoseconds after the epoch, nanos outside
// [0, 999999999] carried into the seconds (saturating at the 64-bit range).
Instant NormalizeInstant(int64_t seconds, int64_t nanos);

// Handed to the handler for one invocation; it does not outlive it.
class InvocationContext {
 public:
  // Takes the host's deadline and places it on the steady clock at once.
  explicit InvocationContext(Instant deadline);
  InvocationContext(const InvocationContext&) = delete;
  InvocationContext& operator=(const InvocationContext&) = delete;

  // The invocation's deadline on the steady clock, the form every exchange
  // of the invocation is bounded by. None when the host gave none (a zero
  // instant) or when it lay more than kFarDeadline ahead at construction; a
  // deadline already past then is the construction's instant, so that every
  // exchange fails at once.
  const common::Deadline& deadline() const { return deadline_; }
  static constexpr std::chrono::hours kFarDeadline{24};

  // The deadline as the host sent it.
  const Instant& deadline_instant() const { return instant_; }

  // The invocation's function context; null until the dispatcher attaches
  // it, just before the handler runs.
  const FunctionContext* function_context() const { return function_context_; }
  void AttachFunctionContext(const FunctionContext* context) { function_context_ = context; }

 private:
  Instant instant_;
  common::Deadline deadline_;
  const FunctionContext* function_context_ = nullptr;
};

// `instant` on the system clock, clamped to the clock's range.
std::chrono::system_clock::time_point SystemTimeOf(const Instant& instant);

}  // namespace runtime

#endif  // RUNTIME_FUNCTION_CONTEXT_H_
