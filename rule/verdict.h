// What the encryption check concluded about one bucket: the decision, why,
// and the texts an annotated evaluation shows (what the bucket showed, what
// the policy accepts, the element judged and how it was compared).
#ifndef RULE_VERDICT_H_
#define RULE_VERDICT_H_

#include <string>

namespace rule {

// The two compliance types.
inline constexpr char kCompliant[] = "COMPLIANT";
inline constexpr char kNonCompliant[] = "NON_COMPLIANT";

enum class Decision { kCompliant, kNonCompliant };

struct Verdict {
  Decision decision = Decision::kNonCompliant;
  // Why the bucket is not compliant (empty when it is): one line, free of
  // credentials and signatures.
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

  // kCompliant or kNonCompliant, as reported to Config.
  const char* compliance_type() const {
    return decision == Decision::kCompliant ? kCompliant : kNonCompliant;
  }
};

}  // namespace rule

#endif  // RULE_VERDICT_H_
