// What the encryption check concluded about one bucket: the decision, why,
// and the texts an annotated evaluation shows (what the bucket showed, what
// the policy accepts, the element judged and how it was compared).
#ifndef RULE_VERDICT_H_
#define RULE_VERDICT_H_

#include <string>

namespace rule {

// The compliance types.
inline constexpr char kCompliant[] = "COMPLIANT";
inline constexpr char kNonCompliant[] = "NON_COMPLIANT";
inline constexpr char kNotApplicable[] = "NOT_APPLICABLE";

// kNotApplicable only for a bucket exempt by a dated tag, or one the store
// says no longer exists, when the policy asks for it.
enum class Decision { kCompliant, kNonCompliant, kNotApplicable };

struct Verdict {
  Decision decision = Decision::kNonCompliant;
  // Why the bucket is not compliant, or not applicable (empty when it
  // complies): one line, free of credentials and signatures.
  std::string reason;
  // What the bucket showed: its rules' algorithms and key ids, that it has
  // no encryption configuration, or that the query failed (with the store's
  // status and error code where a reply came).
  std::string found;
  // What the policy accepts.
  std::string wanted;
  // The element judged, and how `found` was compared with `wanted`
  // (empty: nothing was compared).
  std::string property;
  std::string comparison;
  // What remediation did ("default encryption set to AES256", "failed: 403
  // AccessDenied"), as the "Remediation: <bucket>: " line shows it; empty
  // when none was attempted.
  std::string remediation;
  // When remediation went as far as a request: what the query showed before
  // it ("no encryption configuration (404 NoSuchEncryptionConfiguration)"),
  // and what the read back showed after it (empty without a read back).
  std::string remediation_before;
  std::string remediation_after;
  // The exemption honoured ("exempt until 2027-01-31 (tag compliance-exempt)"),
  // as the "Exemption: <bucket>: " line shows it; empty when none was.
  std::string exemption;

  // The compliance type as reported to Config.
  const char* compliance_type() const {
    switch (decision) {
      case Decision::kCompliant: return kCompliant;
      case Decision::kNotApplicable: return kNotApplicable;
      case Decision::kNonCompliant: break;
    }
    return kNonCompliant;
  }
};

}  // namespace rule

#endif  // RULE_VERDICT_H_
