// The bucket encryption check: a bucket complies when the object store
// answers its encryption-configuration query with a configuration whose
// rules name a default-encryption algorithm.
#ifndef RULE_COMPLIANCE_H_
#define RULE_COMPLIANCE_H_

#include <chrono>
#include <optional>
#include <string>

#include "common/http/message.h"
#include "common/http/transport.h"
#include "rule/bucket_check.h"

namespace rule {

// The two compliance types.
inline constexpr char kCompliant[] = "COMPLIANT";
inline constexpr char kNonCompliant[] = "NON_COMPLIANT";

enum class Decision { kCompliant, kNonCompliant };

// What the check found: the decision and, when the bucket is not compliant,
// why (one line of text, free of credentials).
struct Verdict {
  Decision decision = Decision::kNonCompliant;
  std::string reason;

  // kCompliant or kNonCompliant, as reported to Config.
  const char* compliance_type() const {
    return decision == Decision::kCompliant ? kCompliant : kNonCompliant;
  }
};

// How a check reaches the object store; production uses the defaults.
struct ComplianceOptions {
  // Transport under the request signer; null means the default HTTPS one.
  // Must outlive the call.
  common::http::Transport* transport = nullptr;
  // Time from the start of the call after which tries fail at once: a
  // storage service that never answers makes the bucket non-compliant after
  // this long instead of holding the invocation. Tries end at the earlier of
  // this and the check's deadline.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

// Checks that the bucket name is one run of ASCII letters, digits and
// hyphens and the endpoint such runs joined by single dots, and queries
// "https://<bucket_name>.<endpoint>/?encryption" through a storage client
// made for this call that signs with the check's credentials. Compliant only when
// the query succeeds with a ServerSideEncryptionConfiguration holding at
// least one rule whose default-encryption algorithm is not empty (any name:
// AES256, KMS, SM4, ...); kNonCompliant otherwise: any failure of the query,
// a reply without such a rule (an empty body, a 204, a configuration without
// rules or with empty algorithms), and names that fail the check (then
// nothing is sent), with the reason in the verdict. Prints nothing on
// standard output; with the environment variable RULE_DEBUG set to "1",
// writes one line with the reason to standard error.
// The lower-camel name is pinned by the RULE_DEBUG line and crash-record frames.
Verdict getComplianceType(const BucketCheck& check, const ComplianceOptions& options = {});

}  // namespace rule

#endif  // RULE_COMPLIANCE_H_
