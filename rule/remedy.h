// The remedy a security team may ask for through the rule's parameter
// "Remediate": the one default-encryption algorithm (and, for KMS, the key
// id) that the rule sets on a bucket the object store says has no encryption
// configuration at all. Reading it is a pure step, part of reading the policy.
#ifndef RULE_REMEDY_H_
#define RULE_REMEDY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "objectstorage/bucket_encryption.h"

namespace rule {

struct Policy;  // rule/policy.h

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

// Reads the value of "Remediate" against `policy` (its lists as read, KMS
// alone when only key ids are listed): exactly one of AES256, SM4 and KMS,
// compared without regard to ASCII letter case, blanks around it ignored;
// with KMS the key id is the first of `policy.kms_key_ids`, if any. Fails,
// with a message that names the parameter, on a value that names no
// algorithm, more than one or an unknown one, on an algorithm the policy
// does not accept, on a key id holding a control character (which the
// set request's XML body cannot carry), and on KMS without a key id when
// the policy's key requirements ask for a customer-managed key.
common::Result<Remedy> ReadRemedy(std::string_view value, const Policy& policy);

}  // namespace rule

#endif  // RULE_REMEDY_H_
