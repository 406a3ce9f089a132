/*
 * XML bodies are decoded into a BucketEncryptionResult, and both the returned status and the
 * filled record are checked. The record offers the settings through Rule and through the list
 * rules, with counters beside the list that go on after it is full. Success means that the body
 * could be read, not that encryption is set: an empty body or a root without rules also succeeds
 * and leaves the settings absent. Callers therefore need the status first and the optional parts
 * second.
 */
#include "objectstorage/bucket_encryption.h"

#include <gtest/gtest.h>

#include <string>

#include "objectstorage/xml_reader.h"

namespace objectstorage {
namespace {

// The stray SSEAlgorithm inside Unknown comes before the real one, so a reader that matched on the
// element name alone, wherever it stood, could pick up "ignored". The default namespace on the
// root must not stop the names from matching.
TEST(BucketEncryptionTest, ReadsRuleWithNamespaceAndSkipsUnknownElements) {
  BucketEncryptionResult result;
  ASSERT_TRUE(DecodeBucketEncryption(
                  "<?xml version=\"1.0\"?>\n"
                  "<ServerSideEncryptionConfiguration xmlns=\"http://example.com/doc/\">"
                  "<Unknown><SSEAlgorithm>ignored</SSEAlgorithm></Unknown>"
                  "<Rule><ApplyServerSideEncryptionByDefault>"
                  "<SSEAlgorithm>KMS</SSEAlgorithm><KMSMasterKeyID>key-1</KMSMasterKeyID>"
                  "<Extra>x</Extra>"
                  "</ApplyServerSideEncryptionByDefault></Rule>"
                  "</ServerSideEncryptionConfiguration>",
                  &result)
                  .ok());
  // ASSERT rather than EXPECT, because the next lines dereference this optional part.
  ASSERT_TRUE(result.Rule.ApplyServerSideEncryptionByDefault);
  EXPECT_EQ(result.Rule.ApplyServerSideEncryptionByDefault->SSEAlgorithm, "KMS");
  EXPECT_EQ(result.Rule.ApplyServerSideEncryptionByDefault->KMSMasterKeyID, "key-1");
}

TEST(BucketEncryptionTest, MissingElementsStayAbsent) {
  BucketEncryptionResult result;
  ASSERT_TRUE(DecodeBucketEncryption(
                  "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
                  "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
                  "</ServerSideEncryptionConfiguration>",
                  &result)
                  .ok());
  // An element that was not sent tests false, which keeps "no key id given" apart from a key id
  // that is empty text.
  EXPECT_FALSE(result.Rule.ApplyServerSideEncryptionByDefault->KMSMasterKeyID);

  // A fresh record is used so that nothing left from the first decode can hide or fake a value. A
  // self-closed root is a valid reply without any setting.
  BucketEncryptionResult no_rule;
  ASSERT_TRUE(DecodeBucketEncryption("<ServerSideEncryptionConfiguration/>", &no_rule).ok());
  EXPECT_FALSE(no_rule.Rule.ApplyServerSideEncryptionByDefault);
}

// The policy judges every rule, not only the first: each <Rule> is kept in
// order with its own algorithm and key id, up to kMaxKeptRules.
TEST(BucketEncryptionTest, KeepsEveryRuleInOrder) {
  BucketEncryptionResult result;
  ASSERT_TRUE(DecodeBucketEncryption(
                  "<ServerSideEncryptionConfiguration>"
                  "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>AES256</SSEAlgorithm>"
                  "</ApplyServerSideEncryptionByDefault></Rule>"
                  "<Rule/>"
                  "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>KMS</SSEAlgorithm>"
                  "<KMSMasterKeyID>key-2</KMSMasterKeyID></ApplyServerSideEncryptionByDefault>"
                  "</Rule></ServerSideEncryptionConfiguration>",
                  &result)
                  .ok());
  ASSERT_EQ(result.rules.size(), 3u);
  EXPECT_EQ(result.rule_count, 3);
  // The middle <Rule/> counts as a rule but names no algorithm, hence 3 rules and 2 with an
  // algorithm. It also keeps its place in the list, so KMS is found at index 2 and not 1.
  EXPECT_EQ(result.rules_with_algorithm, 2);
  EXPECT_EQ(result.rules[0].ApplyServerSideEncryptionByDefault->SSEAlgorithm, "AES256");
  EXPECT_FALSE(result.rules[0].ApplyServerSideEncryptionByDefault->KMSMasterKeyID);
  EXPECT_FALSE(result.rules[1].ApplyServerSideEncryptionByDefault);
  EXPECT_EQ(result.rules[2].ApplyServerSideEncryptionByDefault->SSEAlgorithm, "KMS");
  EXPECT_EQ(result.rules[2].ApplyServerSideEncryptionByDefault->KMSMasterKeyID, "key-2");

  std::string many = "<ServerSideEncryptionConfiguration>";
  for (size_t i = 0; i < kMaxKeptRules + 5; ++i) many += "<Rule/>";
  many += "</ServerSideEncryptionConfiguration>";
  BucketEncryptionResult capped;
  ASSERT_TRUE(DecodeBucketEncryption(many, &capped).ok());
  // Passing the cap is no error: the five extra rules are dropped from the list but still counted.
  // A rule_count above rules.size() thus tells a caller that it has not seen them all.
  EXPECT_EQ(capped.rules.size(), kMaxKeptRules);
  EXPECT_EQ(capped.rule_count, static_cast<int>(kMaxKeptRules) + 5);
}

// A reply nested deeper than the reader's cap does not decode, even when it
// holds a rule that names an algorithm; one at the cap does.
TEST(BucketEncryptionTest, ReplyNestedPastTheDepthCapDoesNotDecode) {
  // The root is itself one level, so extra_depth nested Extra elements reach depth extra_depth +
  // 1. With the cap of 32, 31 of them just fit and 32 reach level 33. The rule goes only four
  // levels deep, so it never decides the outcome, and the unknown elements count towards depth
  // although their content is skipped.
  auto body = [](int extra_depth) {
    std::string text =
        "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
        "<SSEAlgorithm>AES256</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>";
    for (int i = 0; i < extra_depth; ++i) text += "<Extra>";
    for (int i = 0; i < extra_depth; ++i) text += "</Extra>";
    return text + "</ServerSideEncryptionConfiguration>";
  };
  BucketEncryptionResult at_cap;
  EXPECT_TRUE(DecodeBucketEncryption(body(kMaxXmlDepth - 1), &at_cap).ok());
  EXPECT_EQ(at_cap.rules_with_algorithm, 1);
  BucketEncryptionResult past_cap;
  // The rule is already closed when the reader meets the level that is too deep, so the failure
  // has to come from the status, whatever the record holds by then.
  common::Status status = DecodeBucketEncryption(body(kMaxXmlDepth), &past_cap);
  EXPECT_EQ(status.kind(), kXmlSyntaxError);
  // The number is spelled out here while the bodies use kMaxXmlDepth, so changing the constant
  // means changing this text.
  EXPECT_EQ(status.message(), "XML nested deeper than 32 elements");
}

struct BodyCase {
  const char* body;
  bool ok;
};

class BodyDecodeTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyDecodeTest, SucceedsOrFails) {
  BucketEncryptionResult result;
  EXPECT_EQ(DecodeBucketEncryption(GetParam().body, &result).ok(), GetParam().ok)
      << GetParam().body;
}

// Blank text before any element is accepted, but other text such as "not xml" is an error. Reading
// stops once the root closes, which is why the broken "<junk" after it does no harm. A namespace
// prefix is ignored when the root is compared, but letter case is not. Both document type rows
// carry a proper root, so the declaration alone makes them fail.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyDecodeTest,
    testing::Values(
        // No element at all: success with an empty record.
        BodyCase{"", true}, BodyCase{" \r\n\t", true},
        BodyCase{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", true},
        BodyCase{"<!-- nothing here -->", true},
        // Only the first element tree is read.
        BodyCase{"<ServerSideEncryptionConfiguration/><junk", true},
        BodyCase{"<x:ServerSideEncryptionConfiguration xmlns:x=\"urn:x\"/>", true},
        // Wrong root, malformed or truncated.
        BodyCase{"<Error><Code>NoSuchBucket</Code></Error>", false},
        BodyCase{"<serversideencryptionconfiguration/>", false},
        BodyCase{"<ServerSideEncryptionConfiguration><Rule>", false},
        BodyCase{"<ServerSideEncryptionConfiguration></Rule>", false}, BodyCase{"not xml", false},
        BodyCase{"<a", false},
        // A document type declaration is refused, entities or not.
        BodyCase{"<!DOCTYPE ServerSideEncryptionConfiguration>"
                 "<ServerSideEncryptionConfiguration/>",
                 false},
        BodyCase{"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\">"
                 "<!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\">]>"
                 "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
                 "<SSEAlgorithm>&y;</SSEAlgorithm></ApplyServerSideEncryptionByDefault></Rule>"
                 "</ServerSideEncryptionConfiguration>",
                 false}));

}  // namespace
}  // namespace objectstorage
