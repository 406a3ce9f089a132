// The policy a security team sets on the rule through its parameters (the
// event's RuleParameters): which default-encryption algorithms and which KMS
// key ids a bucket may use, and whether evaluations carry annotation texts.
// Reading it is a pure step: parameters in, policy (or why it cannot be
// applied) out.
#ifndef RULE_POLICY_H_
#define RULE_POLICY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "rule/remedy.h"

namespace rule {

// The parameters the rule reads, keys matched exactly.
inline constexpr char kAlgorithmParameter[] = "SSEAlgorithm";
inline constexpr char kKeyIdParameter[] = "KMSMasterKeyID";
inline constexpr char kAnnotateParameter[] = "Annotate";
inline constexpr char kKeyRequirementsParameter[] = "KMSKeyRequirements";
inline constexpr char kExemptionTagParameter[] = "ExemptionTag";
inline constexpr char kSkipDeletedParameter[] = "SkipDeletedBuckets";
// "Remediate" (kRemediateParameter, rule/remedy.h) is read with them.

// The algorithm whose rules the key-id list applies to.
inline constexpr char kKmsAlgorithm[] = "KMS";

// Status kind of rule parameters that cannot be applied.
inline constexpr char kPolicyError[] = "PolicyError";

// What the key service must confirm of the KMS key through which a bucket
// complies ("KMSKeyRequirements"). Any of them means the key must exist in
// the bucket's account and region and be in state Enabled.
struct KeyRequirements {
  bool enabled = false;
  // The key was created by the account itself (owner "user"), not by a
  // cloud product for it; a KMS rule without a key id (the store's default
  // key) fails it.
  bool customer_managed = false;
  // Automatic rotation of the key is on.
  bool rotation_enabled = false;

  bool Any() const { return enabled || customer_managed || rotation_enabled; }
  // "Enabled, CustomerManaged": how the annotation's DesiredValue names them.
  std::string Text() const;
};

// What a bucket's encryption configuration must show to comply: at least
// one rule whose algorithm is accepted and, when that algorithm is KMS and
// key ids are listed, whose key id is listed; and, with key requirements, a
// KMS rule's key that the key service shows meeting them.
struct Policy {
  // Accepted algorithms as given (blanks around them removed), compared
  // without regard to ASCII letter case; empty: any algorithm that is named.
  std::vector<std::string> algorithms;
  // Accepted key ids of KMS rules, compared exactly; empty: any, or none.
  std::vector<std::string> kms_key_ids;
  KeyRequirements key_requirements;
  // The key of the tag whose value, a date "YYYY-MM-DD" within a year,
  // exempts a bucket until then ("ExemptionTag", compared exactly, as tag
  // keys are); empty: no exemptions.
  std::string exemption_tag;
  // A bucket the store says no longer exists (its own 404 NoSuchBucket) is
  // not applicable ("SkipDeletedBuckets").
  bool skip_deleted_buckets = false;
  // What to set on a bucket the store says has no encryption configuration
  // ("Remediate"); absent: nothing is ever changed.
  std::optional<Remedy> remedy;

  // Whether `algorithm` (as a bucket's rule names it) is accepted.
  bool AcceptsAlgorithm(std::string_view algorithm) const;
  // Whether the policy lists anything, or accepts any named algorithm.
  bool ListsSomething() const { return !algorithms.empty() || !kms_key_ids.empty(); }
};

// The items "KMSKeyRequirements" may name, in the spelling the texts use.
inline constexpr char kKeyEnabled[] = "Enabled";
inline constexpr char kKeyCustomerManaged[] = "CustomerManaged";
inline constexpr char kKeyRotationEnabled[] = "RotationEnabled";

// The detail of a kPolicyError failure: what the parameters should have
// been, as an annotation's DesiredValue shows it (kWantedParameters, or a
// longer text that names the other parameters too when the parameters
// involve them).
struct UnusableParameters {
  std::string wanted;
};
inline constexpr char kWantedParameters[] =
    "rule parameters SSEAlgorithm, KMSMasterKeyID and Annotate spelled exactly, "
    "each list naming at least one item";

// Everything the rule's parameters decide for one invocation.
struct PolicyReading {
  // The policy, or a failure of kind kPolicyError (detail
  // UnusableParameters) whose message names the parameter and its right
  // spelling: a listed parameter that names nothing ("", " , ") or too much
  // (ReadParameterList), a "KMSKeyRequirements" item that is none of
  // Enabled, CustomerManaged and RotationEnabled (compared without regard to
  // ASCII letter case), an "ExemptionTag" that names no tag key (blank, or
  // longer than kMaxParameterItemBytes), a key that is not a parameter name
  // but reads as one (the same once normalised by NormalisedParameterKey:
  // letter case, blanks and invisible characters, full-width and other
  // compatibility forms, "_", "-" and "."; a typo that would otherwise
  // silently weaken the policy), or a "Remediate" that cannot be applied:
  // one that names no algorithm, several or an unknown one (AES256, SM4 and
  // KMS, in any letter case), one the policy does not accept, a key id with
  // a control character (which the set request cannot carry), or KMS
  // without a key id under a customer-managed key requirement.
  common::Result<Policy> policy = Policy{};
  // "Annotate" is "true" in any letter case (blanks around it ignored);
  // read even when the policy cannot be applied, so that the failure can be
  // annotated.
  bool annotate = false;
  // Keys that are none of the parameters nor a near miss, in key order.
  std::vector<std::string> ignored_keys;
};

// The most items a parameter list may name, and the longest item, in bytes:
// far beyond any real policy, and a bound on what one event's parameters
// may make the rule hold.
inline constexpr size_t kMaxParameterItems = 100;
inline constexpr size_t kMaxParameterItemBytes = 256;

// The items of the comma-separated list `text` of the rule parameter named
// `parameter`, white space around them removed, empty items skipped. Fails
// (kind kPolicyError, naming the parameter) on more than kMaxParameterItems
// items or an item longer than kMaxParameterItemBytes, without reading on.
common::Result<std::vector<std::string>> ReadParameterList(std::string_view parameter,
                                                           std::string_view text);

// What a policy accepts, as the annotation's DesiredValue shows it:
// "SSEAlgorithm: any", "SSEAlgorithm: KMS, SM4; KMSMasterKeyID of KMS rules:
// key-1", with "; KMS key: Enabled, ..." under key requirements.
std::string WantedText(const Policy& policy);

// Reads the event's RuleParameters (absent reads as empty), the one step
// from parameters to policy: "SSEAlgorithm" and "KMSMasterKeyID" are
// comma-separated lists whose items lose the white space around them (empty
// items are skipped); without "SSEAlgorithm", a "KMSMasterKeyID" list
// accepts the algorithm KMS alone; "Remediate" names one algorithm, whose
// KMS key id is the first listed.
PolicyReading ReadPolicy(const std::optional<std::map<std::string, std::string>>& parameters);

}  // namespace rule

#endif  // RULE_POLICY_H_
