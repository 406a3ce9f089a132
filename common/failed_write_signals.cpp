/*
 * Changes the signal dispositions of the whole process, every thread included.
 */
#include "common/failed_write_signals.h"

#include <signal.h>

namespace common {

void IgnoreFailedWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace common
