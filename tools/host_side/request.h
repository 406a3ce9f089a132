// The InvokeRequest that a local host (rule-host, benchmarks, tests) sends.
#ifndef TOOLS_HOST_SIDE_REQUEST_H_
#define TOOLS_HOST_SIDE_REQUEST_H_

#include <string>

#include "runtime/codec/messages.h"

namespace runtime {

// An invocation of `payload` under `request_id`, as the function host would
// send it: deadline one minute from now (seconds and nanoseconds), namespace
// "default", function "bucket-encryption-rule" version "$LATEST", 128 MB and
// a 60-second time limit. No environment, no client context.
InvokeRequest LocalInvokeRequest(std::string payload, std::string request_id);

}  // namespace runtime

#endif  // TOOLS_HOST_SIDE_REQUEST_H_
