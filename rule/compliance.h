// The bucket encryption check: a bucket complies when the object store
// answers its encryption-configuration query with a configuration that has
// a rule the policy accepts (by default: any rule that names a
// default-encryption algorithm).
#ifndef RULE_COMPLIANCE_H_
#define RULE_COMPLIANCE_H_

#include <chrono>

#include "cloudapi/key_service_client.h"
#include "common/diagnostics.h"
#include "common/env.h"
#include "common/http/transport.h"
#include "rule/bucket_check.h"
#include "rule/policy.h"
#include "rule/verdict.h"

namespace rule {

// Time from the start of a check after which its tries fail at once: a
// storage service that never answers makes the bucket non-compliant after
// this long instead of holding the invocation. Tries end at the earlier of
// this and the check's deadline.
inline constexpr std::chrono::seconds kQueryTimeLimit{60};

// Checks that the bucket name is one run of ASCII letters, digits and
// hyphens and the endpoint such runs joined by single dots, and queries
// "https://<bucket_name>.<endpoint>/?encryption" through a storage client
// made for this call that signs with the check's credentials (signatures
// dated by `env`'s wall clock) and sends through `transport`. Compliant only when
// the query succeeds with a ServerSideEncryptionConfiguration holding a rule
// that `policy` accepts (JudgeConfiguration; with a policy that
// lists nothing, any rule whose default-encryption algorithm is not empty:
// AES256, KMS, SM4, ...); kNonCompliant otherwise: any failure of the query,
// a reply without such a rule (an empty body, a 204, a configuration without
// rules or with empty algorithms, or none the policy accepts), names that
// fail the check and a policy that cannot be applied (then nothing is sent),
// with the reason and the annotation texts in the verdict, credentials and
// signatures cut out. With a remedy in the check and a query answered 404
// NoSuchEncryptionConfiguration, sets the remedy and judges the read back
// instead (RemediateMissingConfiguration), within the same time limit.
// With key requirements in the policy, a configuration that complies
// through KMS rules complies only when the key service (`key_service`; null:
// no key can be confirmed) shows one of their keys meeting them (JudgeKeys,
// KeyInspector), described within the same time limit.
// Prints nothing on standard output; with
// `diagnostics.debug` (RULE_DEBUG), writes one line
// "getComplianceType: NON_COMPLIANT: <reason>" to standard error.
// The lower-camel name is pinned by the RULE_DEBUG line and crash-record frames.
Verdict getComplianceType(const BucketCheck& check, const common::Result<Policy>& policy,
                          common::http::Transport& transport, const common::Env& env,
                          const common::Diagnostics& diagnostics,
                          cloudapi::KeyServiceClient* key_service = nullptr);

}  // namespace rule

#endif  // RULE_COMPLIANCE_H_
