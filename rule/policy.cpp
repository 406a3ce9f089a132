#include "rule/policy.h"

#include <array>

#include "common/ascii.h"
#include "common/one_line.h"
#include "rule/parameter_key.h"

namespace rule {
namespace {

// The rule parameters' blanks, this rule's own choice (the C library's
// white space in the "C" locale): what is taken from around list items and
// the "Annotate" value, and from around the algorithm a bucket's rule names
// before the policy compares it.
constexpr std::string_view kParameterBlanks = " \t\r\n\v\f";

// How much of a misspelt key a reason shows.
constexpr size_t kShownKeyBytes = 64;

constexpr std::array<std::string_view, 4> kParameters = {kAlgorithmParameter, kKeyIdParameter,
                                                         kAnnotateParameter, kRemediateParameter};

// What parameters that cannot be applied should have been when "Remediate"
// is among them (given, or misspelt).
constexpr char kWantedParametersWithRemedy[] =
    "rule parameters SSEAlgorithm, KMSMasterKeyID, Annotate and Remediate spelled exactly, "
    "each list naming at least one item, Remediate one algorithm the policy accepts "
    "(AES256, SM4 or KMS)";

// The parameter that `key` misspells (the same key once both are
// normalised as a person reads them: NormalisedParameterKey), or empty when
// it is none.
std::string_view MisspeltParameter(std::string_view key) {
  const std::string normalised = NormalisedParameterKey(key);
  for (std::string_view name : kParameters) {
    if (key != name && normalised == NormalisedParameterKey(name)) return name;
  }
  return {};
}

void AddProblem(std::string problem, std::string* problems) {
  if (!problems->empty()) *problems += "; ";
  *problems += problem;
}

}  // namespace

common::Result<std::vector<std::string>> ReadParameterList(std::string_view parameter,
                                                           std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = common::Trim(text.substr(0, comma), kParameterBlanks);
    if (item.size() > kMaxParameterItemBytes) {
      return common::Status::Error(kPolicyError, "rule parameter \"" + std::string(parameter) +
                                                     "\" has an item longer than " +
                                                     std::to_string(kMaxParameterItemBytes) +
                                                     " bytes");
    }
    if (!item.empty() && items.size() == kMaxParameterItems) {
      return common::Status::Error(kPolicyError, "rule parameter \"" + std::string(parameter) +
                                                     "\" lists more than " +
                                                     std::to_string(kMaxParameterItems) + " items");
    }
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

bool Policy::AcceptsAlgorithm(std::string_view algorithm) const {
  if (algorithms.empty()) return !common::Trim(algorithm, kParameterBlanks).empty();
  for (const std::string& accepted : algorithms) {
    if (common::EqualsIgnoringAsciiCase(common::Trim(algorithm, kParameterBlanks), accepted))
      return true;
  }
  return false;
}

PolicyReading ReadPolicy(const std::optional<std::map<std::string, std::string>>& parameters) {
  PolicyReading reading;
  if (!parameters.has_value()) return reading;
  Policy policy;
  std::string problems;
  bool algorithms_given = false;
  const std::string* remedy_value = nullptr;
  bool remedy_involved = false;
  for (const auto& [key, value] : *parameters) {
    if (key == kAlgorithmParameter || key == kKeyIdParameter) {
      const bool algorithms = key == kAlgorithmParameter;
      common::Result<std::vector<std::string>> list = ReadParameterList(key, value);
      if (!list.ok()) {
        AddProblem(list.status().message(), &problems);
        continue;
      }
      std::vector<std::string> items = std::move(list).value();
      if (items.empty()) {
        AddProblem("rule parameter \"" + key + "\" names no " +
                       (algorithms ? "algorithm: give a comma-separated list such as \"KMS,SM4\""
                                   : "key id: give a comma-separated list of KMS key ids"),
                   &problems);
      }
      (algorithms ? policy.algorithms : policy.kms_key_ids) = std::move(items);
      algorithms_given = algorithms_given || algorithms;
    } else if (key == kAnnotateParameter) {
      reading.annotate =
          common::EqualsIgnoringAsciiCase(common::Trim(value, kParameterBlanks), "true");
    } else if (key == kRemediateParameter) {
      remedy_value = &value;
      remedy_involved = true;
    } else if (std::string_view name = MisspeltParameter(key); !name.empty()) {
      remedy_involved = remedy_involved || name == kRemediateParameter;
      AddProblem("rule parameter \"" + VisibleParameterKey(key, kShownKeyBytes) +
                     "\" is misspelt: the rule reads \"" + std::string(name) +
                     "\" (exact letter case, no blanks)",
                 &problems);
    } else {
      reading.ignored_keys.push_back(key);
    }
  }
  if (!algorithms_given && !policy.kms_key_ids.empty()) policy.algorithms = {kKmsAlgorithm};
  if (remedy_value != nullptr) {
    common::Result<Remedy> remedy = ReadRemedy(*remedy_value, policy);
    if (remedy.ok()) {
      reading.remedy = std::move(remedy).value();
    } else {
      AddProblem(remedy.status().message(), &problems);
    }
  }
  if (!problems.empty()) {
    reading.remedy.reset();
    reading.policy = common::Status::WithDetail(
        kPolicyError, std::move(problems),
        UnusableParameters{remedy_involved ? kWantedParametersWithRemedy : kWantedParameters});
    return reading;
  }
  reading.policy = std::move(policy);
  return reading;
}

}  // namespace rule
