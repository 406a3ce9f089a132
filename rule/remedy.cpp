#include "rule/remedy.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"
#include "common/one_line.h"
#include "rule/judgement.h"
#include "rule/policy.h"

namespace rule {
namespace {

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

}  // namespace

std::string Remedy::Text() const {
  return algorithm + (kms_key_id ? " (key " + *kms_key_id + ")" : "");
}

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

}  // namespace rule
