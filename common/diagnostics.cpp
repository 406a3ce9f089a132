#include "common/diagnostics.h"

#include <unistd.h>

#include "common/env.h"
#include "common/fd_io.h"
#include "common/trace_log.h"

namespace common {

Diagnostics ReadDiagnostics() {
  Diagnostics diagnostics;
  diagnostics.debug = GetEnv("RULE_DEBUG") == "1";
  diagnostics.trace = TraceEnabled();
  return diagnostics;
}

void WriteDebugLine(const Diagnostics& diagnostics, std::string_view line) {
  if (!diagnostics.debug) return;
  (void)WriteAll(STDERR_FILENO, line);  // Nowhere left to report a failure to.
}

}  // namespace common
