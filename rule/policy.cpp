#include "rule/policy.h"

#include <algorithm>
#include <array>
#include <utility>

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

constexpr std::array<std::string_view, 7> kParameters = {
    kAlgorithmParameter,       kKeyIdParameter,        kAnnotateParameter,   kRemediateParameter,
    kKeyRequirementsParameter, kExemptionTagParameter, kSkipDeletedParameter};

// The parameters beyond the first three that a failure involves (given, or
// misspelt): the text of what the parameters should have been names them.
struct Involved {
  bool remedy = false;
  bool key_requirements = false;
  bool exemption_tag = false;
  bool skip_deleted = false;

  // Notes the parameter `name` (given, or misspelt) as involved.
  void Note(std::string_view name) {
    remedy = remedy || name == kRemediateParameter;
    key_requirements = key_requirements || name == kKeyRequirementsParameter;
    exemption_tag = exemption_tag || name == kExemptionTagParameter;
    skip_deleted = skip_deleted || name == kSkipDeletedParameter;
  }
};

// What parameters that cannot be applied should have been: kWantedParameters,
// with the parameters `involved` named too, each with its rule.
std::string WantedParameters(const Involved& involved) {
  if (!involved.remedy && !involved.key_requirements && !involved.exemption_tag &&
      !involved.skip_deleted) {
    return kWantedParameters;
  }
  std::vector<std::string> names = {kAlgorithmParameter, kKeyIdParameter, kAnnotateParameter};
  std::string rules;
  if (involved.remedy) {
    names.push_back(kRemediateParameter);
    rules += ", Remediate one algorithm the policy accepts (AES256, SM4 or KMS)";
  }
  if (involved.key_requirements) {
    names.push_back(kKeyRequirementsParameter);
    rules += ", KMSKeyRequirements items among Enabled, CustomerManaged and RotationEnabled";
  }
  if (involved.exemption_tag) {
    names.push_back(kExemptionTagParameter);
    rules += ", ExemptionTag the key of a tag";
  }
  if (involved.skip_deleted) names.push_back(kSkipDeletedParameter);
  std::string text = "rule parameters ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text + " spelled exactly, each list naming at least one item" + rules;
}

// Whether a switch's value is "true" in any letter case, blanks around it
// ignored.
bool IsTrue(std::string_view value) {
  return common::EqualsIgnoringAsciiCase(common::Trim(value, kParameterBlanks), "true");
}

// Reads "ExemptionTag" (blanks around it removed) into `tag`; a problem when
// it names no key or one longer than a list item may be.
std::string ReadExemptionTag(std::string_view value, std::string* tag) {
  const std::string_view key = common::Trim(value, kParameterBlanks);
  const std::string parameter = "rule parameter \"" + std::string(kExemptionTagParameter) + "\"";
  if (key.empty()) {
    return parameter +
           " names no tag key: give the key of the tag whose value is an exemption's end date";
  }
  if (key.size() > kMaxParameterItemBytes) {
    return parameter + " is longer than " + std::to_string(kMaxParameterItemBytes) + " bytes";
  }
  *tag = std::string(key);
  return "";
}

// Reads the items of "KMSKeyRequirements" into `requirements`; a problem
// when the list names nothing or an unknown item.
std::string ReadKeyRequirements(std::string_view value, KeyRequirements* requirements) {
  common::Result<std::vector<std::string>> list =
      ReadParameterList(kKeyRequirementsParameter, value);
  if (!list.ok()) return list.status().message();
  const std::string parameter = "rule parameter \"" + std::string(kKeyRequirementsParameter) + "\"";
  constexpr char kGiveAny[] = ": give any of Enabled, CustomerManaged and RotationEnabled";
  if (list->empty()) return parameter + " names no requirement" + kGiveAny;
  for (const std::string& item : *list) {
    if (common::EqualsIgnoringAsciiCase(item, kKeyEnabled)) {
      requirements->enabled = true;
    } else if (common::EqualsIgnoringAsciiCase(item, kKeyCustomerManaged)) {
      requirements->customer_managed = true;
    } else if (common::EqualsIgnoringAsciiCase(item, kKeyRotationEnabled)) {
      requirements->rotation_enabled = true;
    } else {
      return parameter + " names an unknown requirement \"" +
             common::OneLine(item, kShownKeyBytes) + "\"" + kGiveAny;
    }
  }
  return "";
}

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

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

void AddProblem(std::string problem, std::string* problems) {
  if (!problems->empty()) *problems += "; ";
  *problems += problem;
}

// The algorithms a remedy may set, in the store's spelling.
constexpr std::array<std::string_view, 3> kRemedyAlgorithms = {"AES256", "SM4", kKmsAlgorithm};
constexpr char kGiveOne[] = ": give one of AES256, SM4 or KMS";

// How much of an unknown algorithm a reason shows.
constexpr size_t kShownValueBytes = 64;

common::Status Problem(std::string message) {
  return common::Status::Error(kPolicyError, std::move(message));
}

std::string Quoted(std::string_view parameter) { return "\"" + std::string(parameter) + "\""; }

// The store's spelling of `item`, or empty when it names none of the three.
std::string_view KnownAlgorithm(std::string_view item) {
  for (std::string_view algorithm : kRemedyAlgorithms) {
    if (common::EqualsIgnoringAsciiCase(item, algorithm)) return algorithm;
  }
  return {};
}

bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Reads the value of "Remediate" against `policy` (its lists as read, KMS
// alone when only key ids are listed): exactly one of AES256, SM4 and KMS,
// compared without regard to ASCII letter case, blanks around it ignored;
// with KMS the key id is the first of `policy.kms_key_ids`, if any. Fails,
// with a message that names the parameter, on a value that names no
// algorithm, more than one or an unknown one, on an algorithm the policy
// does not accept, on a key id holding a control character (which the set
// request's XML body cannot carry), and on KMS without a key id when the
// policy's key requirements ask for a customer-managed key.
common::Result<Remedy> ReadRemedy(std::string_view value, const Policy& policy) {
  common::Result<std::vector<std::string>> list = ReadParameterList(kRemediateParameter, value);
  if (!list.ok()) return list.status();
  const std::vector<std::string>& items = *list;
  const std::string parameter = "rule parameter " + Quoted(kRemediateParameter);
  if (items.empty()) return Problem(parameter + " names no algorithm" + kGiveOne);
  if (items.size() > 1) return Problem(parameter + " names more than one algorithm" + kGiveOne);
  const std::string_view algorithm = KnownAlgorithm(items.front());
  if (algorithm.empty()) {
    return Problem(parameter + " names an unknown algorithm \"" +
                   common::OneLine(items.front(), kShownValueBytes) + "\"" + kGiveOne);
  }
  if (!policy.AcceptsAlgorithm(algorithm)) {
    return Problem(parameter + " sets " + std::string(algorithm) +
                   ", which the policy does not accept (" + WantedText(policy) + ")");
  }
  Remedy remedy;
  remedy.algorithm = std::string(algorithm);
  if (algorithm == kKmsAlgorithm && !policy.kms_key_ids.empty()) {
    if (HoldsControlCharacter(policy.kms_key_ids.front())) {
      return Problem("rule parameter " + Quoted(kKeyIdParameter) +
                     " names a key id with a control character, which the set request that " +
                     Quoted(kRemediateParameter) + " asks for cannot carry");
    }
    remedy.kms_key_id = policy.kms_key_ids.front();
  }
  if (algorithm == kKmsAlgorithm && !remedy.kms_key_id &&
      policy.key_requirements.customer_managed) {
    return Problem(parameter + " sets KMS without a key id, so the store would use its default " +
                   "key, which is not customer managed as " + Quoted(kKeyRequirementsParameter) +
                   " requires: list the key in " + Quoted(kKeyIdParameter));
  }
  return remedy;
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

std::string KeyRequirements::Text() const {
  std::string text;
  for (auto [wanted, name] :
       {std::pair{enabled || Any(), kKeyEnabled}, std::pair{customer_managed, kKeyCustomerManaged},
        std::pair{rotation_enabled, kKeyRotationEnabled}}) {
    if (!wanted) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::string WantedText(const Policy& policy) {
  std::string text = "SSEAlgorithm: any";
  if (policy.ListsSomething()) {
    text = "SSEAlgorithm: " + Joined(policy.algorithms);
    if (!policy.kms_key_ids.empty()) {
      text += "; KMSMasterKeyID of KMS rules: " + Joined(policy.kms_key_ids);
    }
  }
  if (policy.key_requirements.Any()) text += "; KMS key: " + policy.key_requirements.Text();
  return text;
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
  Involved involved;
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
      reading.annotate = IsTrue(value);
    } else if (key == kRemediateParameter) {
      remedy_value = &value;
      involved.Note(key);
    } else if (key == kExemptionTagParameter) {
      involved.Note(key);
      if (std::string problem = ReadExemptionTag(value, &policy.exemption_tag); !problem.empty()) {
        AddProblem(std::move(problem), &problems);
      }
    } else if (key == kSkipDeletedParameter) {
      policy.skip_deleted_buckets = IsTrue(value);
    } else if (key == kKeyRequirementsParameter) {
      involved.Note(key);
      if (std::string problem = ReadKeyRequirements(value, &policy.key_requirements);
          !problem.empty()) {
        AddProblem(std::move(problem), &problems);
      }
    } else if (std::string_view name = MisspeltParameter(key); !name.empty()) {
      involved.Note(name);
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
      policy.remedy = std::move(remedy).value();
    } else {
      AddProblem(remedy.status().message(), &problems);
    }
  }
  if (!problems.empty()) {
    reading.policy = common::Status::WithDetail(kPolicyError, std::move(problems),
                                                UnusableParameters{WantedParameters(involved)});
    return reading;
  }
  reading.policy = std::move(policy);
  return reading;
}

}  // namespace rule
