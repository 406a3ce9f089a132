// The function's environment variables, kept by the runtime as a value: the
// variables the process started with and, on top, every invocation's
// Environment, each applied whole and kept for the invocations after it (a
// variable one invocation sets is seen by the next, until one sets it
// anew). The value goes to the handler with each invocation
// (InvocationContext::variables). The value is not the process environment,
// which it never writes (Invoke gives TZ alone to the C library,
// common/local_time.h): a replaced value is freed, and a host that changes a
// value at every invocation leaves the process's memory flat.
#ifndef RUNTIME_FUNCTION_ENVIRONMENT_H_
#define RUNTIME_FUNCTION_ENVIRONMENT_H_

#include <cstddef>
#include <string_view>

#include "common/status.h"
#include "common/variables.h"

namespace runtime {

// The environment variable that would make libcurl write the TLS session
// secrets to a file (it reads it from the process environment once, when it
// initialises, which the first invocation does). The process removes it at
// start (Start), it is not among the function's variables, and invocations
// cannot set it.
inline constexpr char kTlsKeyLogVariable[] = "SSLKEYLOGFILE";

// What one invocation's Environment may hold: names, bytes of one value,
// and bytes of all names and values together. The host sends a few dozen
// short variables; these bound what one invocation can add to the
// function's variables, which keep every name ever set.
inline constexpr size_t kMaxEnvironmentNames = 256;
inline constexpr size_t kMaxEnvironmentValueBytes = size_t{64} << 10;
inline constexpr size_t kMaxEnvironmentBytes = size_t{1} << 20;
// Kind of the failure for an Environment beyond those bounds.
inline constexpr char kEnvironmentTooLarge[] = "EnvironmentTooLargeError";

class FunctionEnvironment {
 public:
  // Starts from `start_up` (the variables the process started with), less
  // kTlsKeyLogVariable.
  explicit FunctionEnvironment(common::Variables start_up = {});

  // Decodes an invocation's Environment `text` (a JSON object of texts) and
  // sets every member as a variable, replacing the value of one already set:
  // all but kTlsKeyLogVariable and those a process environment could not
  // hold either (an empty name, a name holding '=' or a zero byte, a value
  // holding a zero byte), which are skipped without notice. Applies nothing
  // and fails with the JSON reader's failure when `text` does not decode,
  // and with kEnvironmentTooLarge ("...: none applied") when it is beyond
  // the bounds above.
  common::Status Apply(std::string_view text);

  // The variables as the last Apply left them.
  const common::Variables& variables() const { return variables_; }

 private:
  common::Variables variables_;
};

}  // namespace runtime

#endif  // RUNTIME_FUNCTION_ENVIRONMENT_H_
