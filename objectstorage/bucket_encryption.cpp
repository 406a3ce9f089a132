/*
 * Turns a bucket's encryption XML into a BucketEncryptionResult and writes a single rule back as
 * such XML. For decoding, ReadXml drives EncryptionBodyHandler as elements open and close; the
 * handler tracks its place in path_ and fills the caller's result as it goes, so a read that fails
 * can leave that result partly filled. Encoding needs no parser: it joins fixed tags around
 * escaped texts.
 */
#include "objectstorage/bucket_encryption.h"

#include <vector>

#include "common/ascii.h"
#include "objectstorage/xml_reader.h"

namespace objectstorage {
namespace {

constexpr char kRootName[] = "ServerSideEncryptionConfiguration";

class EncryptionBodyHandler : public XmlElementHandler {
 public:
  explicit EncryptionBodyHandler(BucketEncryptionResult* result) : result_(result) {}

  common::Status StartElement(std::string_view local_name, int depth) override {
    if (depth == 1 && local_name != kRootName) {
      return common::Status::Error(kXmlSyntaxError, "expected element <" + std::string(kRootName) +
                                                        "> but found <" + std::string(local_name) +
                                                        ">");
    }
    // Drops names left from deeper elements, so that after the push path_ holds exactly `depth`
    // names, the root first.
    path_.resize(static_cast<size_t>(depth - 1));
    path_.emplace_back(local_name);
    if (depth == 1) result_->configuration_found = true;
    if (depth == 2 && local_name == "Rule") {
      ++result_->rule_count;
      rule_algorithm_.clear();
      kept_ = nullptr;
      // Growing the vector may move its earlier entries and leave pointers to them dangling; kept_
      // is therefore set anew for each <Rule> and points at the newest entry. From the 101st rule
      // on it stays null and the rule is only counted.
      if (result_->rules.size() < kMaxKeptRules) kept_ = &result_->rules.emplace_back();
    }
    // The record is created when the block opens, so EndElement can dereference it for the texts
    // inside. An existing record is kept: with several rules, result_->Rule merges them, a later
    // text replacing an earlier one, while result_->rules holds them apart.
    if (IsRuleElement()) {
      if (!result_->Rule.ApplyServerSideEncryptionByDefault) {
        result_->Rule.ApplyServerSideEncryptionByDefault.emplace();
      }
      if (kept_ != nullptr && !kept_->ApplyServerSideEncryptionByDefault) {
        kept_->ApplyServerSideEncryptionByDefault.emplace();
      }
    }
    return common::Status();
  }

  void EndElement(std::string_view local_name, int depth, std::string text) override {
    path_.resize(static_cast<size_t>(depth));
    if (depth == 4 && IsRuleElementPrefix()) {
      BucketEncryptionRule& rule = *result_->Rule.ApplyServerSideEncryptionByDefault;
      BucketEncryptionRule* kept =
          kept_ != nullptr ? &*kept_->ApplyServerSideEncryptionByDefault : nullptr;
      if (local_name == "SSEAlgorithm") {
        rule_algorithm_ = text;
        if (kept != nullptr) kept->SSEAlgorithm = text;
        // Moved last, because the lines above still copy from `text`.
        rule.SSEAlgorithm = std::move(text);
      } else if (local_name == "KMSMasterKeyID") {
        if (kept != nullptr) kept->KMSMasterKeyID = text;
        rule.KMSMasterKeyID = std::move(text);
      }
    }
    // Judged when the rule closes, by its last algorithm: "AES256" followed by a blank
    // <SSEAlgorithm> in the same rule is not counted.
    if (depth == 2 && local_name == "Rule" && !IsBlank(rule_algorithm_)) {
      ++result_->rules_with_algorithm;
    }
    path_.pop_back();
  }

 private:
  // Whether the open elements are root / Rule / ApplyServerSideEncryptionByDefault.
  bool IsRuleElement() const { return path_.size() == 3 && IsRuleElementPrefix(); }
  // path_[0] needs no test, since StartElement refuses any root but kRootName. The size test must
  // come first to keep the indexing in range.
  bool IsRuleElementPrefix() const {
    return path_.size() >= 3 && path_[1] == "Rule" &&
           path_[2] == "ApplyServerSideEncryptionByDefault";
  }

  static bool IsBlank(std::string_view text) {
    return text.find_first_not_of(common::kXmlWhiteSpace) == std::string_view::npos;
  }

  BucketEncryptionResult* result_;
  std::vector<std::string> path_;            // local names of the open elements
  std::string rule_algorithm_;               // the last SSEAlgorithm of the open <Rule>
  BucketEncryptionRuleSet* kept_ = nullptr;  // the open <Rule>'s entry in rules, if kept
};

void AppendEscaped(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default: out->push_back(c);
    }
  }
}

void AppendElement(std::string_view name, std::string_view text, std::string* out) {
  *out += "<" + std::string(name) + ">";
  AppendEscaped(text, out);
  *out += "</" + std::string(name) + ">";
}

}  // namespace

std::string EncodeBucketEncryption(const BucketEncryptionRule& rule) {
  std::string body =
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>";
  AppendElement("SSEAlgorithm", rule.SSEAlgorithm, &body);
  if (rule.KMSMasterKeyID) AppendElement("KMSMasterKeyID", *rule.KMSMasterKeyID, &body);
  body += "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>";
  return body;
}

common::Status DecodeBucketEncryption(std::string_view body, BucketEncryptionResult* result) {
  EncryptionBodyHandler handler(result);
  common::Result<XmlDocument> read = ReadXml(body, &handler);
  return read.ok() ? common::Status() : read.status();
}

}  // namespace objectstorage
