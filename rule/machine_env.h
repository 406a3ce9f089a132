// The machine the process runs on, as the one common::Env that main builds.
#ifndef RULE_MACHINE_ENV_H_
#define RULE_MACHINE_ENV_H_

#include "common/env.h"

namespace rule {

// The real machine: the process environment (common/process_environment.h),
// the system clock, OpenSSL's random source, std::this_thread::sleep_for,
// descriptors 1 and 2, and the process-wide libcurl transport
// (DefaultCurlTransport, made at its first use so that start-up does not pay
// for it). Reads RULE_TRACE, once: the trace switch of the whole process.
common::Env MachineEnv();

}  // namespace rule

#endif  // RULE_MACHINE_ENV_H_
