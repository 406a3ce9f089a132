#include "rule/policy.h"

#include <array>

#include "common/ascii.h"
#include "common/one_line.h"

namespace rule {
namespace {

// White space around list items, around the "Annotate" value and around a
// misspelt key.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// How much of a misspelt key a reason shows.
constexpr size_t kShownKeyBytes = 64;

constexpr std::array<std::string_view, 3> kParameters = {kAlgorithmParameter, kKeyIdParameter,
                                                         kAnnotateParameter};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (common::AsciiLower(a[i]) != common::AsciiLower(b[i])) return false;
  }
  return true;
}

// The parameter that `key` misspells (same letters once white space around
// it is removed and letter case ignored), or empty when it is none.
std::string_view MisspeltParameter(std::string_view key) {
  const std::string_view trimmed = common::Trim(key, kWhiteSpace);
  for (std::string_view name : kParameters) {
    if (key != name && EqualsIgnoringCase(trimmed, name)) return name;
  }
  return {};
}

// The items of a comma-separated list, white space around them removed,
// empty items skipped.
std::vector<std::string> ListItems(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = common::Trim(text.substr(0, comma), kWhiteSpace);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

void AddProblem(std::string problem, std::string* problems) {
  if (!problems->empty()) *problems += "; ";
  *problems += problem;
}

}  // namespace

bool Policy::AcceptsAlgorithm(std::string_view algorithm) const {
  if (algorithms.empty()) return !common::Trim(algorithm, kWhiteSpace).empty();
  for (const std::string& accepted : algorithms) {
    if (EqualsIgnoringCase(common::Trim(algorithm, kWhiteSpace), accepted)) return true;
  }
  return false;
}

PolicyReading ReadPolicy(const std::optional<std::map<std::string, std::string>>& parameters) {
  PolicyReading reading;
  if (!parameters.has_value()) return reading;
  Policy policy;
  std::string problems;
  bool algorithms_given = false;
  for (const auto& [key, value] : *parameters) {
    if (key == kAlgorithmParameter || key == kKeyIdParameter) {
      const bool algorithms = key == kAlgorithmParameter;
      std::vector<std::string> items = ListItems(value);
      if (items.empty()) {
        AddProblem("rule parameter \"" + key + "\" names no " +
                       (algorithms ? "algorithm: give a comma-separated list such as \"KMS,SM4\""
                                   : "key id: give a comma-separated list of KMS key ids"),
                   &problems);
      }
      (algorithms ? policy.algorithms : policy.kms_key_ids) = std::move(items);
      algorithms_given = algorithms_given || algorithms;
    } else if (key == kAnnotateParameter) {
      reading.annotate = EqualsIgnoringCase(common::Trim(value, kWhiteSpace), "true");
    } else if (std::string_view name = MisspeltParameter(key); !name.empty()) {
      AddProblem("rule parameter \"" + common::OneLine(key, kShownKeyBytes) +
                     "\" is misspelt: the rule reads \"" + std::string(name) +
                     "\" (exact letter case, no blanks)",
                 &problems);
    } else {
      reading.ignored_keys.push_back(key);
    }
  }
  if (!problems.empty()) {
    reading.policy = common::Status::Error(kPolicyError, std::move(problems));
    return reading;
  }
  if (!algorithms_given && !policy.kms_key_ids.empty()) policy.algorithms = {kKmsAlgorithm};
  reading.policy = std::move(policy);
  return reading;
}

}  // namespace rule
