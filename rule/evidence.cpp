/*
 * Turns the facts of one evaluation into a single JSON object. EvidenceRecord copies them into a
 * private Record, with a helper for each of the policy, remediation, request and report parts, and
 * then encodes it through the JsonFields tables. Missing facts arrive as null pointers or empty
 * texts and mostly become absent optionals, whose keys are left out. Texts that may be long pass
 * Text, which keeps them on one line and within the size limit. Nothing here writes output; the
 * caller does that with the returned string.
 */
#include "rule/evidence.h"

#include "common/json/json.h"
#include "common/utc_date.h"
#include "rule/annotation.h"

namespace rule {
namespace {

using common::json::Absent;
using common::json::Field;
using common::json::FieldTable;

// The record's parts, as they go into JSON (field names are the record's
// keys; absent parts are left out).

struct RecordRemedy {
  std::string algorithm;
  std::optional<std::string> kms_key_id;
  static const FieldTable<RecordRemedy>& JsonFields() {
    static const FieldTable<RecordRemedy> table{
        Field<&RecordRemedy::algorithm>("algorithm"),
        Field<&RecordRemedy::kms_key_id>("kms_key_id", Absent::kOmit)};
    return table;
  }
};

// Two shapes share this struct: a policy that could be read has `applied` true and no `error`; one
// that could not has `applied` false, `error` and `annotate`. An empty `algorithms` list is still
// written, whereas an absent one means there was no usable policy to take it from.
struct RecordPolicy {
  bool applied = false;
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> algorithms;
  std::optional<std::vector<std::string>> kms_key_ids;
  std::optional<std::vector<std::string>> key_requirements;
  std::optional<std::string> exemption_tag;
  std::optional<bool> skip_deleted_buckets;
  std::optional<bool> annotate;
  std::optional<RecordRemedy> remediate;
  static const FieldTable<RecordPolicy>& JsonFields() {
    static const FieldTable<RecordPolicy> table{
        Field<&RecordPolicy::applied>("applied"),
        Field<&RecordPolicy::error>("error", Absent::kOmit),
        Field<&RecordPolicy::algorithms>("algorithms", Absent::kOmit),
        Field<&RecordPolicy::kms_key_ids>("kms_key_ids", Absent::kOmit),
        Field<&RecordPolicy::key_requirements>("key_requirements", Absent::kOmit),
        Field<&RecordPolicy::exemption_tag>("exemption_tag", Absent::kOmit),
        Field<&RecordPolicy::skip_deleted_buckets>("skip_deleted_buckets", Absent::kOmit),
        Field<&RecordPolicy::annotate>("annotate", Absent::kOmit),
        Field<&RecordPolicy::remediate>("remediate", Absent::kOmit)};
    return table;
  }
};

struct RecordRemediation {
  std::string remedy;
  std::string outcome;
  std::optional<std::string> before;
  std::optional<std::string> after;
  static const FieldTable<RecordRemediation>& JsonFields() {
    static const FieldTable<RecordRemediation> table{
        Field<&RecordRemediation::remedy>("remedy"), Field<&RecordRemediation::outcome>("outcome"),
        Field<&RecordRemediation::before>("before", Absent::kOmit),
        Field<&RecordRemediation::after>("after", Absent::kOmit)};
    return table;
  }
};

struct RecordRequest {
  std::string service;
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<std::string> action;
  std::string host;
  int64_t attempt = 1;
  std::optional<int64_t> status;
  std::optional<std::string> code;
  std::optional<std::string> request_id;
  std::optional<std::string> error;
  int64_t ms = 0;
  static const FieldTable<RecordRequest>& JsonFields() {
    static const FieldTable<RecordRequest> table{
        Field<&RecordRequest::service>("service"),
        Field<&RecordRequest::method>("method", Absent::kOmit),
        Field<&RecordRequest::path>("path", Absent::kOmit),
        Field<&RecordRequest::action>("action", Absent::kOmit),
        Field<&RecordRequest::host>("host"),
        Field<&RecordRequest::attempt>("attempt"),
        Field<&RecordRequest::status>("status", Absent::kOmit),
        Field<&RecordRequest::code>("code", Absent::kOmit),
        Field<&RecordRequest::request_id>("request_id", Absent::kOmit),
        Field<&RecordRequest::error>("error", Absent::kOmit),
        Field<&RecordRequest::ms>("ms")};
    return table;
  }
};

struct RecordReport {
  bool recorded = false;
  std::optional<std::string> request_id;
  std::optional<std::string> error;
  static const FieldTable<RecordReport>& JsonFields() {
    static const FieldTable<RecordReport> table{
        Field<&RecordReport::recorded>("recorded"),
        Field<&RecordReport::request_id>("request_id", Absent::kOmit),
        Field<&RecordReport::error>("error", Absent::kOmit)};
    return table;
  }
};

// `requests` is the one part that is not optional: its key is written as an empty list both when
// nothing was sent and when the facts carry no journal entries.
struct Record {
  int64_t evidence = kEvidenceVersion;
  std::string rule = "bucket-encryption-rule";
  std::string version = RULE_VERSION;
  std::string time;
  int64_t duration_ms = 0;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> resource_type;
  std::optional<std::string> decision;
  std::optional<std::string> reason;
  std::optional<std::string> found;
  std::optional<std::string> wanted;
  std::optional<RecordPolicy> policy;
  std::optional<RecordRemediation> remediation;
  std::vector<RecordRequest> requests;
  std::optional<RecordReport> report;
  std::optional<std::string> error;
  static const FieldTable<Record>& JsonFields() {
    // Fields are written in table order, so `evidence` has to stay first for the line to begin
    // with its version.
    static const FieldTable<Record> table{
        Field<&Record::evidence>("evidence"),
        Field<&Record::rule>("rule"),
        Field<&Record::version>("version"),
        Field<&Record::time>("time"),
        Field<&Record::duration_ms>("duration_ms"),
        Field<&Record::bucket>("bucket", Absent::kOmit),
        Field<&Record::region>("region", Absent::kOmit),
        Field<&Record::resource_type>("resource_type", Absent::kOmit),
        Field<&Record::decision>("decision", Absent::kOmit),
        Field<&Record::reason>("reason", Absent::kOmit),
        Field<&Record::found>("found", Absent::kOmit),
        Field<&Record::wanted>("wanted", Absent::kOmit),
        Field<&Record::policy>("policy", Absent::kOmit),
        Field<&Record::remediation>("remediation", Absent::kOmit),
        Field<&Record::requests>("requests"),
        Field<&Record::report>("report", Absent::kOmit),
        Field<&Record::error>("error", Absent::kOmit)};
    return table;
  }
};

// A text of the record: one line, bounded.
std::string Text(std::string_view text) { return BoundedLine(text, kMaxEvidenceTextBytes); }

// Makes an empty text absent, so that its key is left out. Members whose key should stay even with
// an empty value, such as `found`, are set through Text instead.
std::optional<std::string> TextOrAbsent(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return Text(text);
}

// The size limit holds for each item, not for the list: ten items may take up to 10 * 2048 = 20480
// bytes before JSON escaping.
std::vector<std::string> Texts(const std::vector<std::string>& items) {
  std::vector<std::string> texts;
  for (const std::string& item : items) texts.push_back(Text(item));
  return texts;
}

// The names come in a fixed order. Being enabled has no switch of its own here: it is listed as
// soon as Any() holds, so a policy that asks just for rotation yields kKeyEnabled, then
// kKeyRotationEnabled. With no requirement the list is empty, and still written.
std::vector<std::string> RequirementNames(const KeyRequirements& requirements) {
  std::vector<std::string> names;
  if (requirements.Any()) names.push_back(kKeyEnabled);
  if (requirements.customer_managed) names.push_back(kKeyCustomerManaged);
  if (requirements.rotation_enabled) names.push_back(kKeyRotationEnabled);
  return names;
}

RecordPolicy PolicyPart(const PolicyReading& reading) {
  RecordPolicy part;
  // Set before the policy is looked at, because `annotate` belongs to the reading and is known
  // even when the policy is unusable.
  part.annotate = reading.annotate;
  if (!reading.policy.ok()) {
    part.error = Text(reading.policy.status().message());
    return part;
  }
  // Reached only with an ok result; dereferencing a failed one would have no policy to refer to.
  const Policy& policy = *reading.policy;
  part.applied = true;
  part.algorithms = Texts(policy.algorithms);
  part.kms_key_ids = Texts(policy.kms_key_ids);
  part.key_requirements = RequirementNames(policy.key_requirements);
  part.exemption_tag = TextOrAbsent(policy.exemption_tag);
  part.skip_deleted_buckets = policy.skip_deleted_buckets;
  if (policy.remedy) {
    // Aggregate initialisation goes by position, so RecordRemedy must keep `algorithm` declared
    // before `kms_key_id`.
    part.remediate = RecordRemedy{policy.remedy->algorithm, policy.remedy->kms_key_id};
  }
  return part;
}

// Called only when the policy asks for a remedy, so the part appears even if the bucket needed no
// change.
RecordRemediation RemediationPart(const Remedy& remedy, const Verdict& verdict) {
  RecordRemediation part;
  part.remedy = Text(remedy.Text());
  // An empty text means remediation never came up, as for a bucket that already complies. A
  // verdict that says "not attempted: " and a reason keeps that longer text.
  part.outcome = verdict.remediation.empty() ? "not attempted" : Text(verdict.remediation);
  part.before = TextOrAbsent(verdict.remediation_before);
  part.after = TextOrAbsent(verdict.remediation_after);
  return part;
}

RecordRequest RequestPart(const RequestEntry& entry) {
  RecordRequest part;
  part.service = entry.service;
  part.method = TextOrAbsent(entry.method);
  part.path = TextOrAbsent(entry.path);
  part.action = TextOrAbsent(entry.action);
  part.host = Text(entry.host);
  part.attempt = entry.attempt;
  // Left absent when the entry has no status, so the key is missing rather than 0.
  if (entry.status) part.status = *entry.status;
  part.code = TextOrAbsent(entry.error_code);
  part.request_id = TextOrAbsent(entry.request_id);
  part.error = TextOrAbsent(entry.failure);
  part.ms = entry.milliseconds;
  return part;
}

// Keeps two kinds of failure in one shape. A failed result has no outcome to read, so `recorded`
// stays false and the status message becomes `error`; an ok result may still carry `recorded`
// false with its own `error`, and then the request id is kept too.
RecordReport ReportPart(const common::Result<ReportOutcome>& report) {
  RecordReport part;
  if (!report.ok()) {
    part.error = Text(report.status().message());
    return part;
  }
  part.recorded = report->recorded;
  part.request_id = TextOrAbsent(report->request_id);
  part.error = TextOrAbsent(report->error);
  return part;
}

}  // namespace

// Each pointer in `facts` is tested before use, so an invocation that ended early still gets a
// record. For an event without an item, the caller sets only the times and `failure`, and the
// result holds evidence, rule, version, time, duration_ms, an empty requests list and error.
std::string EvidenceRecord(const EvaluationFacts& facts) {
  Record record;
  // The time is when the evaluation began, not when the record is written; the duration is added
  // beside it.
  record.time = common::UtcTimestamp(facts.started_unix_milliseconds);
  record.duration_ms = facts.duration_milliseconds;
  if (facts.item != nullptr) {
    record.bucket = Text(facts.item->ResourceId);
    record.region = Text(facts.item->Region);
    record.resource_type = Text(facts.item->ResourceType);
  }
  if (facts.verdict != nullptr) {
    record.decision = facts.verdict->compliance_type();
    record.reason = Text(facts.verdict->reason);
    record.found = Text(facts.verdict->found);
    record.wanted = Text(facts.verdict->wanted);
  }
  if (facts.parameters != nullptr) {
    // Written for an unusable policy as well, since its `error` explains the verdict.
    record.policy = PolicyPart(*facts.parameters);
    const common::Result<Policy>& policy = facts.parameters->policy;
    // The order matters: `policy->remedy` may be read only once ok() holds, and the outcome comes
    // from the verdict, so both are needed.
    if (policy.ok() && policy->remedy && facts.verdict != nullptr) {
      record.remediation = RemediationPart(*policy->remedy, *facts.verdict);
    }
  }
  if (facts.requests != nullptr) {
    // Entries keep the journal's order, and each is its own element with its attempt number, so
    // retries are not merged.
    for (const RequestEntry& entry : *facts.requests) record.requests.push_back(RequestPart(entry));
  }
  if (facts.report != nullptr) record.report = ReportPart(*facts.report);
  // Empty for an evaluation that ran to its report, which leaves the key out; a failed report
  // shows under `report` instead.
  record.error = TextOrAbsent(facts.failure);
  // No line end is added; the caller puts the record on a line of its own.
  return common::json::Encode(record);
}

}  // namespace rule
