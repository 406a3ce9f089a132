// The bucket's default server-side encryption configuration, as the object
// store returns it and as a request sets it: the decoding and the encoding of
// that XML body.
#ifndef OBJECTSTORAGE_BUCKET_ENCRYPTION_H_
#define OBJECTSTORAGE_BUCKET_ENCRYPTION_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace objectstorage {

// The three records below are the XML body's elements: their PascalCase
// member names are the element names of the wire body; keep them.

// <ApplyServerSideEncryptionByDefault>
struct BucketEncryptionRule {
  std::string SSEAlgorithm;
  std::optional<std::string> KMSMasterKeyID;
};

// <Rule>
struct BucketEncryptionRuleSet {
  std::optional<BucketEncryptionRule> ApplyServerSideEncryptionByDefault;
};

// <ServerSideEncryptionConfiguration>
struct BucketEncryptionResult {
  BucketEncryptionRuleSet Rule;

  // What the body showed, beyond the record above (which keeps one rule):
  // whether the root element was there, how many <Rule> elements it held,
  // and how many of those named a default-encryption algorithm (a non-blank
  // <SSEAlgorithm> in their <ApplyServerSideEncryptionByDefault>).
  bool configuration_found = false;
  int rule_count = 0;
  int rules_with_algorithm = 0;

  // The first kMaxKeptRules <Rule> elements, each as the body has it (texts
  // blanks included; ApplyServerSideEncryptionByDefault absent when the rule
  // has none; within one rule a later <SSEAlgorithm> or <KMSMasterKeyID>
  // replaces an earlier one). Further rules are only counted above, so that
  // a hostile body cannot make the decoded record many times its own size.
  std::vector<BucketEncryptionRuleSet> rules;
};

// How many <Rule> elements a decoded result keeps; a real configuration has one.
inline constexpr size_t kMaxKeptRules = 100;

// Decodes a 2xx body into `*result`. The root element's local name must be
// "ServerSideEncryptionConfiguration"; unknown elements are skipped; a body
// with no element at all (empty, white space, a declaration, comments)
// leaves `*result` empty and succeeds. Another root element or malformed or
// truncated XML fails.
common::Status DecodeBucketEncryption(std::string_view body, BucketEncryptionResult* result);

// The body of a request that sets `rule` as the bucket's one default
// encryption rule:
// "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
// "<SSEAlgorithm>ALGORITHM</SSEAlgorithm>[<KMSMasterKeyID>ID</KMSMasterKeyID>]"
// "</ApplyServerSideEncryptionByDefault></Rule></ServerSideEncryptionConfiguration>",
// the key id element only when `rule` has one, texts escaped for XML ("&",
// "<", ">", '"' and "'" as entities). The texts must hold no control
// characters, which XML 1.0 cannot carry; callers refuse such texts first.
std::string EncodeBucketEncryption(const BucketEncryptionRule& rule);

}  // namespace objectstorage

#endif  // OBJECTSTORAGE_BUCKET_ENCRYPTION_H_
