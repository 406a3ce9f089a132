// The remedy a security team may ask for through the rule's parameter
// "Remediate": the one default-encryption algorithm (and, for KMS, the key
// id) that the rule sets on a bucket the object store says has no encryption
// configuration at all. It is part of the policy (rule/policy.h), which
// reading the parameters gives.
#ifndef RULE_REMEDY_H_
#define RULE_REMEDY_H_

#include <optional>
#include <string>

#include "objectstorage/bucket_encryption.h"

namespace rule {

// The parameter that asks for remediation, key matched exactly.
inline constexpr char kRemediateParameter[] = "Remediate";

// What a set request writes: the store's spelling of the algorithm and, for
// KMS, the key id (absent: the store's default key).
struct Remedy {
  std::string algorithm;  // "AES256", "SM4" or "KMS"
  std::optional<std::string> kms_key_id;

  // The rule as the set request's body carries it.
  objectstorage::BucketEncryptionRule AsRule() const { return {algorithm, kms_key_id}; }
  // "AES256", or "KMS (key key-1)": how the "Remediation: " line names it.
  std::string Text() const;
};

}  // namespace rule

#endif  // RULE_REMEDY_H_
