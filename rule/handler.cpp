#include "rule/handler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/crypto/openssl_setup.h"
#include "common/diagnostics.h"
#include "common/json/json.h"
#include "common/one_line.h"
#include "common/output.h"
#include "common/trace_log.h"
#include "objectstorage/settings.h"
#include "rule/bucket_check.h"
#include "rule/compliance.h"
#include "rule/policy.h"
#include "rule/report.h"
#include "rule/report_connection.h"
#include "runtime/function_context.h"

namespace rule {

std::string EventLogLine(const ClientContext& event) {
  std::string line = "SCF:ReceiveMessage:Event: ";
  common::json::EncodeTo(event, &line);
  line.push_back('\n');
  return line;
}

std::string StorageEndpointFor(const std::string& region) {
  return "cos." + region + "." + objectstorage::kPrimaryStorageDomain;
}

common::Deadline QueryDeadline(common::Deadline deadline, common::DeadlineClock::time_point now) {
  if (!deadline.has_value() || *deadline <= now) return deadline;
  const common::DeadlineClock::duration reserve =
      std::min<common::DeadlineClock::duration>((*deadline - now) / 2, kReportReserve);
  return *deadline - reserve;
}

namespace {

BucketCheck BucketCheckFor(const ConfigurationItem& item, common::Credentials credentials,
                           common::Deadline deadline, PolicyReading parameters) {
  BucketCheck check;
  check.bucket_name = item.ResourceId;
  check.endpoint = StorageEndpointFor(item.Region);
  check.credentials = std::move(credentials);
  check.deadline = deadline;
  check.policy = std::move(parameters.policy);
  check.remedy = std::move(parameters.remedy);
  return check;
}

// The line that shows what remediation did to the bucket, when it was
// attempted; one write, so that it never interleaves with other output.
void PrintRemediation(const BucketCheck& check, const Verdict& verdict) {
  if (verdict.remediation.empty()) return;
  common::WriteStdout(
      common::OneLine("Remediation: " + check.bucket_name + ": " + verdict.remediation) + "\n");
}

// With the debug switch on, one line on standard error naming the parameters
// the rule does not read, so that a typo it cannot recognise is still seen.
void DebugIgnoredParameters(const std::vector<std::string>& keys,
                            const common::Diagnostics& diagnostics) {
  if (keys.empty() || !diagnostics.debug) return;
  std::string line = "ReceiveMessage: RuleParameters not read:";
  for (const std::string& key : keys) line += " \"" + common::OneLine(key, 256) + "\"";
  common::WriteDebugLine(diagnostics, common::OneLine(line) + "\n");
}

// A step of the trace log, with the trace switch on.
void TraceStep(const common::Diagnostics& diagnostics, std::string_view step) {
  if (diagnostics.trace) common::WriteTraceLine(step);
}

}  // namespace

common::Status ReceiveMessage(const runtime::InvocationContext& context, ClientContext event) {
  // Read once per invocation, after the host's environment has been applied,
  // and passed on to the check and the report.
  const common::Diagnostics diagnostics = common::ReadDiagnostics();
  TraceStep(diagnostics, "invocation begins");
  // Before anything of the invocation uses OpenSSL; after the first
  // invocation a check. Not done at start-up, so that it does not delay the
  // first Ping reply.
  common::crypto::InitOpenSslWithoutHostConfig();
  // One write, so the line never interleaves with anything else in the log.
  common::WriteStdout(EventLogLine(event));

  // Read anew each time: the host may hand over fresh credentials with the
  // invocation's environment, which the dispatcher has just applied.
  common::Credentials credentials = ReadRoleCredentials();
  if (!event.InvokingEvent.has_value() || !event.InvokingEvent->ConfigurationItem.has_value()) {
    throw common::Failure(common::Status::Error(
        kMissingResourceError,
        "the event names no resource: InvokingEvent.ConfigurationItem is missing"));
  }
  const common::Deadline& deadline = context.deadline();
  PolicyReading parameters = ReadPolicy(event.RuleParameters);
  DebugIgnoredParameters(parameters.ignored_keys, diagnostics);
  const bool annotate = parameters.annotate;
  const BucketCheck check =
      BucketCheckFor(*event.InvokingEvent->ConfigurationItem, std::move(credentials),
                     QueryDeadline(deadline, common::DeadlineClock::now()), std::move(parameters));

  OpenReportConnectionAhead();

  const Verdict verdict = getComplianceType(check, diagnostics);
  PrintRemediation(check, verdict);
  common::Status reported =
      putRuleResule(event, verdict, annotate, check.credentials, deadline, diagnostics);
  // A report that failed otherwise than with an API error ends the
  // invocation with a crash record.
  if (!reported.ok()) throw common::Failure(std::move(reported));
  TraceStep(diagnostics, "invocation ends");
  return common::Status();
}

}  // namespace rule
