// The bucket encryption check: a bucket complies when the object store
// answers its encryption-configuration query with success.
#ifndef RULE_COMPLIANCE_H_
#define RULE_COMPLIANCE_H_

#include <chrono>
#include <string>

#include "common/http/transport.h"

namespace rule {

// The two compliance types.
inline constexpr char kCompliant[] = "COMPLIANT";
inline constexpr char kNonCompliant[] = "NON_COMPLIANT";

// How a check reaches the object store; production uses the defaults.
struct ComplianceOptions {
  // Transport under the request signer; null means the default HTTPS one.
  // Must outlive the call.
  common::http::Transport* transport = nullptr;
  // Time from the start of the call after which tries fail at once: a
  // storage service that never answers makes the bucket non-compliant after
  // this long instead of holding the invocation.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

// Reads the run-wide values (protocol, bucketIDName, endpoint and the
// credentials), checks that the bucket name is one run of ASCII letters,
// digits and hyphens and the endpoint such runs joined by single dots, and
// queries "<protocol>://<bucketIDName>.<endpoint>/?encryption" through a
// signing storage client made for this call. Returns kCompliant when the
// query succeeds and kNonCompliant on any failure, including names that fail
// the check (then nothing is sent). Prints nothing on standard output; with
// the environment variable RULE_DEBUG set to "1", writes one line naming the
// failure to standard error.
std::string getComplianceType(const ComplianceOptions& options);
std::string getComplianceType();

}  // namespace rule

#endif  // RULE_COMPLIANCE_H_
