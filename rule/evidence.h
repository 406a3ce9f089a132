// Evidence: one machine-readable record of an evaluation (RULE_EVIDENCE=1),
// one JSON object on one line of standard output, that a log service can
// index and a person can trust: what was evaluated and decided and why,
// the policy as applied, what remediation did, every request the evaluation
// sent with the services' own request ids, and how the report ended. It
// never carries a credential, token, signature or result token: its texts
// are those the annotation and the debug line show, and the line passes the
// same cutting of secrets as every other line.
//
// The record's shape is versioned: "evidence" is its version (kEvidenceVersion),
// and rule/evidence.schema.json is its JSON Schema.
#ifndef RULE_EVIDENCE_H_
#define RULE_EVIDENCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "rule/event.h"
#include "rule/policy.h"
#include "rule/report.h"
#include "rule/request_journal.h"
#include "rule/verdict.h"

namespace rule {

inline constexpr int64_t kEvidenceVersion = 1;
// The longest text of a record (found, wanted, reason, ...), in bytes.
inline constexpr size_t kMaxEvidenceTextBytes = 2048;

// What an invocation knows of its evaluation when the record is written:
// the event's item and everything after it may be missing for an
// invocation that ended early (then `failure` says why).
struct EvaluationFacts {
  int64_t started_unix_milliseconds = 0;
  int64_t duration_milliseconds = 0;
  const ConfigurationItem* item = nullptr;
  const PolicyReading* parameters = nullptr;
  const Verdict* verdict = nullptr;
  const std::vector<RequestEntry>* requests = nullptr;
  // How the report ended; with a failure (not an API error) it says so.
  const common::Result<ReportOutcome>* report = nullptr;
  // Why the invocation ended without an evaluation.
  std::string failure;
};

// The record of `facts` as one JSON object, beginning {"evidence":1,, with
// no line end.
std::string EvidenceRecord(const EvaluationFacts& facts);

}  // namespace rule

#endif  // RULE_EVIDENCE_H_
