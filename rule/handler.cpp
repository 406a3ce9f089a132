#include "rule/handler.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/openssl_setup.h"
#include "common/diagnostics.h"
#include "common/env_wrapper.h"
#include "common/json/json.h"
#include "common/one_line.h"
#include "common/redaction.h"
#include "common/trace_log.h"
#include "objectstorage/address_rules.h"
#include "rule/bucket_check.h"
#include "rule/compliance.h"
#include "rule/evidence.h"
#include "rule/invocation.h"
#include "rule/key_inspector.h"
#include "rule/policy.h"
#include "rule/query_deadline.h"
#include "rule/report.h"
#include "rule/request_journal.h"
#include "runtime/invocation_context.h"

namespace rule {

std::string EventLogLine(const ClientContext& event) {
  std::string line = "SCF:ReceiveMessage:Event: ";
  common::json::EncodeTo(event, &line);
  line.push_back('\n');
  return line;
}

namespace {

BucketCheck BucketCheckFor(const ConfigurationItem& item, const common::Credentials& credentials,
                           common::Deadline deadline) {
  BucketCheck check;
  check.bucket_name = item.ResourceId;
  check.endpoint = objectstorage::StorageEndpoint(item.Region);
  check.credentials = credentials;
  check.deadline = deadline;
  check.tags = item.Tags.value_or(std::vector<Tag>{});
  return check;
}

// The line that shows what remediation did to the bucket, when it was
// attempted; one write, so that it never interleaves with other output.
void PrintRemediation(const BucketCheck& check, const Verdict& verdict,
                      common::OutputSink& output) {
  if (verdict.remediation.empty()) return;
  output.Write(common::OneLine("Remediation: " + check.bucket_name + ": " + verdict.remediation) +
               "\n");
}

// The line that shows an exemption the check honoured; one write.
void PrintExemption(const BucketCheck& check, const Verdict& verdict, common::OutputSink& output) {
  if (verdict.exemption.empty()) return;
  output.Write(common::OneLine("Exemption: " + check.bucket_name + ": " + verdict.exemption +
                               ": not evaluated, reported " + verdict.compliance_type()) +
               "\n");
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

// The machine as the steps of an invocation see it: every line they write
// passes the cutting of the invocation's secrets.
class RedactedEnv final : public common::EnvWrapper {
 public:
  // `machine`, `output` and `errors` must outlive it.
  RedactedEnv(const common::Env& machine, common::OutputSink& output, common::OutputSink& errors)
      : EnvWrapper(machine), output_(output), errors_(errors) {}
  common::OutputSink& StandardOutput() const override { return output_; }
  common::OutputSink& StandardError() const override { return errors_; }

 private:
  common::OutputSink& output_;
  common::OutputSink& errors_;
};

// When an evaluation began, for its evidence record.
struct EvidenceClock {
  int64_t started_unix_milliseconds = 0;
  std::chrono::steady_clock::time_point began;
};

EvidenceClock StartClock(const common::Env& env) {
  return EvidenceClock{env.NowUnixMilliseconds(), std::chrono::steady_clock::now()};
}

// The facts of an evaluation that began at `clock`, known so far: its time.
EvaluationFacts FactsSoFar(const EvidenceClock& clock, const common::Env& env) {
  EvaluationFacts facts;
  facts.started_unix_milliseconds = clock.started_unix_milliseconds;
  facts.duration_milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - clock.began)
                                    .count();
  return facts;
}

// The evaluation of the event's item, from the parameters to the report:
// the check's verdict through `transport`, the Exemption: and Remediation:
// lines, and the report; returns how the report ended.
common::Result<ReportOutcome> CheckAndReport(const ClientContext& event,
                                             const Invocation& invocation,
                                             const PolicyReading& parameters,
                                             common::http::Transport& transport,
                                             const common::Env& machine, Verdict* verdict) {
  const ConfigurationItem& item = *event.InvokingEvent->ConfigurationItem;
  const BucketCheck check =
      BucketCheckFor(item, invocation.credentials,
                     QueryDeadline(invocation.deadline, common::DeadlineClock::now()));
  // The report's host is known before the decision: its connection set-up
  // overlaps the storage query. The report itself goes out after the decision.
  cloudapi::ConfigClient config = ReportClient(invocation, transport, machine);
  config.Prepare();
  // The key service is asked only when the policy has key requirements;
  // its connection, too, is prepared during the query.
  std::optional<cloudapi::KeyServiceClient> keys;
  if (parameters.policy.ok() && parameters.policy->key_requirements.Any()) {
    keys.emplace(KeyServiceClientFor(invocation, item.Region, transport, machine));
    keys->Prepare();
  }
  *verdict = getComplianceType(check, parameters.policy, transport, machine, invocation.diagnostics,
                               keys ? &*keys : nullptr);
  PrintExemption(check, *verdict, machine.StandardOutput());
  PrintRemediation(check, *verdict, machine.StandardOutput());
  return putRuleResule(item, event.ResultToken, *verdict, parameters.annotate, invocation.deadline,
                       config, machine.StandardOutput());
}

// Evaluates and reports the event's item; with evidence asked for, notes
// every request and writes the record after the report's outcome, on a line
// of its own, however the report ended. Fails when the report failed
// otherwise than with an API error.
common::Status Evaluate(const ClientContext& event, const Invocation& invocation,
                        const EvidenceClock& clock, const common::Env& machine) {
  const PolicyReading parameters = ReadPolicy(event.RuleParameters);
  DebugIgnoredParameters(parameters.ignored_keys, invocation.diagnostics);
  const std::unique_ptr<common::http::Transport> transport =
      machine.NewTransport(invocation.network);
  std::optional<RequestJournal> journal;
  if (invocation.evidence) journal.emplace(*transport);
  common::http::Transport& sending = journal ? *journal : *transport;
  Verdict verdict;
  common::Result<ReportOutcome> report =
      CheckAndReport(event, invocation, parameters, sending, machine, &verdict);
  if (invocation.evidence) {
    EvaluationFacts facts = FactsSoFar(clock, machine);
    facts.item = &*event.InvokingEvent->ConfigurationItem;
    facts.parameters = &parameters;
    facts.verdict = &verdict;
    facts.requests = &journal->entries();
    facts.report = &report;
    // The report's outcome has no line end: the record starts a line.
    machine.StandardOutput().Write("\n" + EvidenceRecord(facts) + "\n");
  }
  return report.ok() ? common::Status() : report.status();
}

}  // namespace

common::Status ReceiveMessage(const common::Env& env, const runtime::InvocationContext& context,
                              ClientContext event) {
  // Read once, after the host's environment has been applied, and passed on:
  // credentials handed over with an invocation are the ones it uses.
  Invocation invocation = ReadInvocation(context.variables(), context.deadline());
  const EvidenceClock clock = invocation.evidence ? StartClock(env) : EvidenceClock{};
  // Every line the invocation writes passes the cutting of its secrets: a
  // peer may echo them into a text that gets printed.
  common::RedactingSink output(env.StandardOutput(), invocation.credentials);
  common::RedactingSink errors(env.StandardError(), invocation.credentials);
  const RedactedEnv machine(env, output, errors);
  invocation.diagnostics.sink = &errors;
  env.Trace().Step("invocation begins");
  // Before anything of the invocation uses OpenSSL; after the first
  // invocation a check. Not done at start-up, so that it does not delay the
  // first Ping reply.
  common::crypto::InitOpenSslWithoutHostConfig();
  // One write, so the line never interleaves with anything else in the log.
  machine.StandardOutput().Write(EventLogLine(event));

  if (!event.InvokingEvent.has_value() || !event.InvokingEvent->ConfigurationItem.has_value()) {
    common::Status missing = common::Status::Error(
        kMissingResourceError,
        "the event names no resource: InvokingEvent.ConfigurationItem is missing");
    if (invocation.evidence) {
      EvaluationFacts facts = FactsSoFar(clock, env);
      facts.failure = missing.message();
      output.Write(EvidenceRecord(facts) + "\n");
    }
    throw common::Failure(std::move(missing));
  }
  common::Status reported = Evaluate(event, invocation, clock, machine);
  // A report that failed otherwise than with an API error ends the
  // invocation with a crash record.
  if (!reported.ok()) throw common::Failure(std::move(reported));
  env.Trace().Step("invocation ends");
  return common::Status();
}

}  // namespace rule
