// Entry point of the rule function. The function host starts the executable
// with no arguments; from then on the runtime serves the host and runs
// ReceiveMessage once per invocation. "--version" (what is inside: the
// commit and each bundled library's version) and "--help" are for people
// and scanners looking at the executable by hand.
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "common/failed_write_signals.h"
#include "common/process_environment.h"
#include "common/standard_descriptors.h"
#include "common/trace_log.h"
#include "rule/event.h"
#include "rule/handler.h"
#include "rule/machine_env.h"
#include "rule/version_report.h"
#include "runtime/handler.h"
#include "runtime/server.h"

namespace {

constexpr char kUsage[] =
    "usage: bucket-encryption-rule\n"
    "\n"
    "A serverless compliance rule: for each rule-evaluation event it checks\n"
    "whether the event's bucket has default encryption and reports COMPLIANT\n"
    "or NON_COMPLIANT to the Config API.\n"
    "\n"
    "It is started by the function host, which sets _LAMBDA_SERVER_PORT and\n"
    "speaks the host's RPC protocol on that port. To run it locally, use\n"
    "build/rule-host (see README.md).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written: see common/failed_write_signals.h.
  common::IgnoreFailedWriteSignals();
  // Before anything opens a descriptor: see common/standard_descriptors.h.
  if (!common::OpenClosedStandardDescriptors()) return 1;
  if (argc > 1) {
    if (std::strcmp(argv[1], "--version") == 0) {
      return rule::WriteWholly(stdout, rule::VersionReport(RULE_VERSION, RULE_COMMIT,
                                                           rule::RuntimeComponentVersions()))
                 ? 0
                 : 1;
    }
    if (std::strcmp(argv[1], "--help") == 0) return rule::WriteWholly(stdout, kUsage) ? 0 : 1;
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The variables the process started with, read here once: the machine
  // takes its trace switch from them, the runtime keeps them as the
  // function's variables.
  common::Variables start_up = common::ProcessEnvironment();
  // What the process has of the machine, for every invocation. Never
  // destroyed: other threads may still send while the process exits.
  static const common::Env* const env = new rule::MachineEnv(start_up);
  env->Trace().Step("main");
  runtime::Handler handler = runtime::MakeHandler<rule::ClientContext>(
      std::function<common::Status(const runtime::InvocationContext&, rule::ClientContext)>(
          [](const runtime::InvocationContext& context, rule::ClientContext event) {
            return rule::ReceiveMessage(*env, context, std::move(event));
          }));
  runtime::Start(std::move(handler), std::move(start_up));
}
