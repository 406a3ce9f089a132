// The process environment, touched at start-up only: read once into the
// value that the function's variables start from, and rid of a variable that
// a library would act on by itself. Nothing reads it afterwards, and nothing
// an invocation hands over is written to it (the one exception, TZ for the
// local time of log lines, is common/local_time.h's UseTimeZone).
#ifndef COMMON_PROCESS_ENVIRONMENT_H_
#define COMMON_PROCESS_ENVIRONMENT_H_

#include "common/variables.h"

namespace common {

// The process environment as it is now: every entry NAME=VALUE (the first of
// a name given twice, as the C library would find it; an entry without '='
// is skipped). Call it at start-up.
Variables ProcessEnvironment();

// Removes every entry of `name` from the process environment, for a
// library that reads it there on its own (libcurl's SSLKEYLOGFILE). Call it
// at start-up, before any other thread runs.
void RemoveFromProcessEnvironment(const char* name);

}  // namespace common

#endif  // COMMON_PROCESS_ENVIRONMENT_H_
