/*
 * Forwards a line only when debugging is on and a sink exists.
 */
#include "common/diagnostics.h"

namespace common {

void WriteDebugLine(const Diagnostics& diagnostics, std::string_view line) {
  if (diagnostics.debug && diagnostics.sink != nullptr) diagnostics.sink->Write(line);
}

}  // namespace common
