// Reading the rule's parameters: lists, blanks, letter case, near-miss keys.
#include "rule/policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace rule {
namespace {

using Parameters = std::map<std::string, std::string>;
using Items = std::vector<std::string>;

TEST(PolicyTest, AbsentOrEmptyParametersListNothing) {
  // No parameters at all and a present but empty map are different inputs that must read the same.
  for (const std::optional<Parameters>& parameters :
       {std::optional<Parameters>(), std::optional<Parameters>(Parameters{})}) {
    PolicyReading reading = ReadPolicy(parameters);
    // A fatal check, because the next line reads through the policy, which holds no value after a
    // failure.
    ASSERT_TRUE(reading.policy.ok());
    // A policy that lists nothing is valid and not an error; it places no restriction on
    // algorithms or keys.
    EXPECT_FALSE(reading.policy->ListsSomething());
    EXPECT_FALSE(reading.annotate);
    EXPECT_TRUE(reading.ignored_keys.empty());
  }
}

TEST(PolicyTest, ReadsListsAnnotateAndIgnoredKeys) {
  struct Case {
    Parameters parameters;
    Items algorithms;
    Items key_ids;
    bool annotate;
    Items ignored;
  };
  // Each row gives the parameters, then algorithms, key ids, the annotate switch and ignored keys.
  // The second shows " kms ,\tSM4,, " becoming "kms" and "SM4". In the last, SSEAlgorithms has one
  // letter too many to read as the real key, so it is ignored, its value is not used, and the
  // policy still succeeds.
  const Case cases[] = {
      {{{"SSEAlgorithm", "KMS"}}, {"KMS"}, {}, false, {}},
      // Blanks around items go, empty items are skipped, letter case is kept.
      {{{"SSEAlgorithm", " kms ,\tSM4,, "}}, {"kms", "SM4"}, {}, false, {}},
      // Key ids alone accept KMS alone; blanks inside an item stay.
      {{{"KMSMasterKeyID", " key-1 , key 2 "}}, {"KMS"}, {"key-1", "key 2"}, false, {}},
      {{{"SSEAlgorithm", "KMS,SM4"}, {"KMSMasterKeyID", "key-1"}},
       {"KMS", "SM4"},
       {"key-1"},
       false,
       {}},
      // Annotate: "true" in any letter case, blanks around it ignored.
      {{{"Annotate", "TRUE"}}, {}, {}, true, {}},
      {{{"Annotate", " true\n"}}, {}, {}, true, {}},
      {{{"Annotate", "yes"}}, {}, {}, false, {}},
      {{{"Annotate", ""}}, {}, {}, false, {}},
      {{{"Annotate", "1"}}, {}, {}, false, {}},
      // Keys that look like no parameter are ignored and named.
      // A look-alike in another script is no compatibility form: ignored
      // (and named with RULE_DEBUG).
      {{{"Region", "x"}, {"SSEAlgorithms", "KMS"}, {"SSE\xd0\x90lgorithm", "KMS"}},
       {},
       {},
       false,
       {"Region", "SSEAlgorithms", "SSE\xd0\x90lgorithm"}},
  };
  for (const Case& c : cases) {
    PolicyReading reading = ReadPolicy(c.parameters);
    // The rows have no names, so the printed parameters identify the failing one.
    const std::string shown = testing::PrintToString(c.parameters);
    ASSERT_TRUE(reading.policy.ok()) << shown << ": " << reading.policy.status().message();
    EXPECT_EQ(reading.policy->algorithms, c.algorithms) << shown;
    EXPECT_EQ(reading.policy->kms_key_ids, c.key_ids) << shown;
    EXPECT_EQ(reading.annotate, c.annotate) << shown;
    // The comparison includes order. The parameters sit in a std::map, so the expected keys are
    // written in its byte order, with the look-alike's \xd0 sorting after the plain "A".
    EXPECT_EQ(reading.ignored_keys, c.ignored) << shown;
  }
}

// A policy that would silently accept more than its author meant fails,
// naming the parameter and its right spelling.
TEST(PolicyTest, ParametersThatCannotBeAppliedFailWithTheRightSpelling) {
  struct Case {
    Parameters parameters;
    const char* problem;
  };
  // A list of blanks and commas counts as naming nothing, which is an error and not the same as
  // leaving the parameter out. A misspelt key is quoted as given, with a newline shown as \n,
  // beside the spelling the rule reads. The last row joins two problems with "; ", so one run
  // reports both.
  const Case cases[] = {
      {{{"SSEAlgorithm", ""}},
       "rule parameter \"SSEAlgorithm\" names no algorithm: give a comma-separated list such as "
       "\"KMS,SM4\""},
      {{{"SSEAlgorithm", " , "}},
       "rule parameter \"SSEAlgorithm\" names no algorithm: give a comma-separated list such as "
       "\"KMS,SM4\""},
      {{{"KMSMasterKeyID", ",\t,"}, {"SSEAlgorithm", "KMS"}},
       "rule parameter \"KMSMasterKeyID\" names no key id: give a comma-separated list of KMS "
       "key ids"},
      {{{"sseAlgorithm", "KMS"}},
       "rule parameter \"sseAlgorithm\" is misspelt: the rule reads \"SSEAlgorithm\" (exact "
       "letter case, no blanks)"},
      {{{"SSEAlgorithm ", "KMS"}},
       "rule parameter \"SSEAlgorithm \" is misspelt: the rule reads \"SSEAlgorithm\" (exact "
       "letter case, no blanks)"},
      {{{"\nkmsmasterkeyid", "k"}},
       "rule parameter \"\\nkmsmasterkeyid\" is misspelt: the rule reads \"KMSMasterKeyID\" "
       "(exact letter case, no blanks)"},
      {{{"annotate", "true"}},
       "rule parameter \"annotate\" is misspelt: the rule reads \"Annotate\" (exact letter "
       "case, no blanks)"},
      // The right spelling beside a wrong one does not excuse it; every
      // problem is named.
      {{{"SSEAlgorithm", "KMS"}, {"SSEALGORITHM", "AES256"}, {"KMSMasterKeyID", ""}},
       "rule parameter \"KMSMasterKeyID\" names no key id: give a comma-separated list of KMS "
       "key ids; rule parameter \"SSEALGORITHM\" is misspelt: the rule reads \"SSEAlgorithm\" "
       "(exact letter case, no blanks)"},
  };
  for (const Case& c : cases) {
    PolicyReading reading = ReadPolicy(c.parameters);
    const std::string shown = testing::PrintToString(c.parameters);
    ASSERT_FALSE(reading.policy.ok()) << shown;
    // The kind marks the failure as one of the policy, apart from failures of requests or replies.
    EXPECT_EQ(reading.policy.status().kind(), kPolicyError) << shown;
    EXPECT_EQ(reading.policy.status().message(), c.problem) << shown;
  }
  // Annotate is still read, so that the failure can be annotated.
  PolicyReading reading = ReadPolicy(Parameters{{"Annotate", "true"}, {"sseAlgorithm", "KMS"}});
  // The annotate switch sits beside the policy in the reading, not inside it, so it survives the
  // failure.
  EXPECT_FALSE(reading.policy.ok());
  EXPECT_TRUE(reading.annotate);
}

// "Remediate": one algorithm in the store's spelling; with KMS the first
// listed key id.
TEST(PolicyTest, ReadsTheRemedy) {
  struct Case {
    Parameters parameters;
    const char* algorithm;
    std::optional<std::string> key_id;
  };
  // The algorithm is trimmed and put in capitals, so " aes256 \t" becomes "AES256". The key id is
  // the first in the order written, not sorted: " key-2 , key-1" gives "key-2". In the last row a
  // key id is listed but the remedy is SM4, so it carries none; SM4 is accepted there because
  // SSEAlgorithm lists it explicitly.
  const Case cases[] = {
      {{{"Remediate", "AES256"}}, "AES256", std::nullopt},
      {{{"Remediate", " aes256 \t"}}, "AES256", std::nullopt},
      {{{"Remediate", "sm4"}}, "SM4", std::nullopt},
      {{{"Remediate", "Kms"}}, "KMS", std::nullopt},
      {{{"Remediate", "KMS"}, {"KMSMasterKeyID", " key-2 , key-1"}}, "KMS", "key-2"},
      {{{"Remediate", "KMS"}, {"SSEAlgorithm", "KMS,SM4"}}, "KMS", std::nullopt},
      {{{"Remediate", "SM4"}, {"SSEAlgorithm", "kms, sm4"}, {"KMSMasterKeyID", "k"}},
       "SM4",
       std::nullopt},
  };
  for (const Case& c : cases) {
    PolicyReading reading = ReadPolicy(c.parameters);
    const std::string shown = testing::PrintToString(c.parameters);
    ASSERT_TRUE(reading.policy.ok()) << shown << ": " << reading.policy.status().message();
    ASSERT_TRUE(reading.policy.ok()) << shown;
    // Must hold before the next lines read through the remedy.
    ASSERT_TRUE(reading.policy->remedy.has_value()) << shown;
    EXPECT_EQ(reading.policy->remedy->algorithm, c.algorithm) << shown;
    EXPECT_EQ(reading.policy->remedy->kms_key_id, c.key_id) << shown;
  }
  // Listing an accepted algorithm does not by itself ask for a remedy.
  EXPECT_FALSE(ReadPolicy(Parameters{{"SSEAlgorithm", "KMS"}}).policy->remedy.has_value());
}

// A remedy that cannot be applied fails the whole policy, before anything
// is sent, and says so in the parameters' DesiredValue.
TEST(PolicyTest, RemediesThatCannotBeAppliedFail) {
  struct Case {
    Parameters parameters;
    const char* problem;
  };
  // The remedy must name exactly one known algorithm, and that algorithm must be one the policy
  // accepts, or the bucket would still fail after being set. A key id with a control character is
  // refused here because the remedy would have to send it. In the last row the correctly spelt key
  // does not make up for the one with a trailing blank.
  const Case cases[] = {
      {{{"Remediate", " "}},
       "rule parameter \"Remediate\" names no algorithm: give one of AES256, SM4 or KMS"},
      {{{"Remediate", "AES256,KMS"}},
       "rule parameter \"Remediate\" names more than one algorithm: give one of AES256, SM4 or "
       "KMS"},
      {{{"Remediate", "AES128"}},
       "rule parameter \"Remediate\" names an unknown algorithm \"AES128\": give one of AES256, "
       "SM4 or KMS"},
      {{{"Remediate", "SM4"}, {"SSEAlgorithm", "KMS"}},
       "rule parameter \"Remediate\" sets SM4, which the policy does not accept (SSEAlgorithm: "
       "KMS)"},
      // Key ids alone mean KMS alone.
      {{{"Remediate", "AES256"}, {"KMSMasterKeyID", "key-1"}},
       "rule parameter \"Remediate\" sets AES256, which the policy does not accept "
       "(SSEAlgorithm: KMS; KMSMasterKeyID of KMS rules: key-1)"},
      {{{"Remediate", "KMS"}, {"KMSMasterKeyID", "key\x01"}},
       "rule parameter \"KMSMasterKeyID\" names a key id with a control character, which the "
       "set request that \"Remediate\" asks for cannot carry"},
      {{{"remediate", "AES256"}},
       "rule parameter \"remediate\" is misspelt: the rule reads \"Remediate\" (exact letter "
       "case, no blanks)"},
      {{{"Remediate ", "AES256"}, {"Remediate", "AES256"}},
       "rule parameter \"Remediate \" is misspelt: the rule reads \"Remediate\" (exact letter "
       "case, no blanks)"},
  };
  for (const Case& c : cases) {
    PolicyReading reading = ReadPolicy(c.parameters);
    const std::string shown = testing::PrintToString(c.parameters);
    // A remedy lives in the policy: none is left once the policy fails.
    ASSERT_FALSE(reading.policy.ok()) << shown;
    EXPECT_EQ(reading.policy.status().message(), c.problem) << shown;
    // The status carries a typed detail beside its message; the pointer is null when no such
    // detail is attached, so it is checked before use.
    const auto* unusable = reading.policy.status().detail<UnusableParameters>();
    ASSERT_NE(unusable, nullptr) << shown;
    // Only the phrase about the remedy is looked for. The rest of the wanted text depends on which
    // parameters were given.
    EXPECT_NE(unusable->wanted.find("Remediate one algorithm the policy accepts"),
              std::string::npos)
        << shown;
  }
  // Without Remediate, the parameters' DesiredValue is what it always was.
  PolicyReading reading = ReadPolicy(Parameters{{"sseAlgorithm", "KMS"}});
  // Stops here unless the policy failed, since the detail read next belongs to a failure.
  ASSERT_FALSE(reading.policy.ok());
  EXPECT_EQ(reading.policy.status().detail<UnusableParameters>()->wanted, kWantedParameters);
}

// Keys that read as one of the rule's keys but differ invisibly, or by a
// separator, fail closed as the ASCII near misses do; the reason shows
// the difference.
TEST(PolicyTest, KeysThatDifferInvisiblyAreMisspelt) {
  struct Case {
    const char* key;
    const char* shown;
    const char* reads;
  };
  const Case cases[] = {
      {"SSEAlgorithm\xc2\xa0", "SSEAlgorithm\\u00A0", "SSEAlgorithm"},      // no-break space
      {"\xef\xbb\xbfSSEAlgorithm", "\\uFEFFSSEAlgorithm", "SSEAlgorithm"},  // byte-order mark
      {"SSE\xe2\x80\x8b"
       "Algorithm",
       "SSE\\u200BAlgorithm", "SSEAlgorithm"},                            // zero-width space
      {"\xef\xbc\xb3SEAlgorithm", "\\uFF33SEAlgorithm", "SSEAlgorithm"},  // full-width S
      {"SSE_Algorithm", "SSE_Algorithm", "SSEAlgorithm"},
      {"SSE Algorithm", "SSE Algorithm", "SSEAlgorithm"},
      {"sse-algorithm", "sse-algorithm", "SSEAlgorithm"},
      {"SSE\xe2\x80\x90"
       "Algorithm",
       "SSE\\u2010Algorithm", "SSEAlgorithm"},  // hyphen
      {"KMS.Master.Key.ID", "KMS.Master.Key.ID", "KMSMasterKeyID"},
      {"KMSMaster\xe2\x80\x8dKeyId", "KMSMaster\\u200DKeyId", "KMSMasterKeyID"},  // joiner
      {"\xe2\x92\xb6nnotate", "\\u24B6nnotate", "Annotate"},                      // circled A
      {"\xf0\x9d\x90\x91"
       "emediate",
       "\\u1D411emediate", "Remediate"},                           // bold R
      {"Re\xe2\x80\x8emediate", "Re\\u200Emediate", "Remediate"},  // direction mark
  };
  for (const Case& c : cases) {
    // The value is the same for each key, even where it would make no sense, because the key alone
    // must cause the failure.
    PolicyReading reading = ReadPolicy(Parameters{{c.key, "KMS"}});
    ASSERT_FALSE(reading.policy.ok()) << c.shown;
    // The message is compared whole, so no second problem may be reported beside the misspelling.
    EXPECT_EQ(reading.policy.status().message(), std::string("rule parameter \"") + c.shown +
                                                     "\" is misspelt: the rule reads \"" + c.reads +
                                                     "\" (exact letter case, no blanks)");
  }
}

// Lists are bounded: past 100 items or an item of more than 256 bytes the
// policy cannot be applied, and reading stops there.
TEST(PolicyTest, ListsAreBounded) {
  // Starts with K0 and appends K1 to K99, which makes exactly 100 items.
  std::string hundred = "K0";
  for (int i = 1; i < 100; ++i) hundred += ",K" + std::to_string(i);
  // The trailing ", ," adds only empty items. They are skipped and must not count towards the
  // limit, so 100 items are still read.
  PolicyReading reading = ReadPolicy(Parameters{{"SSEAlgorithm", hundred + ", ,"}});
  ASSERT_TRUE(reading.policy.ok());
  EXPECT_EQ(reading.policy->algorithms.size(), 100u);

  struct Case {
    Parameters parameters;
    const char* problem;
  };
  std::string many;
  // Builds 4,000,000 items of two bytes each, about 8 MB. The message is the same as for 101
  // items; the size is there to exercise a reader that stops at the limit.
  for (int i = 0; i < 4'000'000; ++i) many += "K,";
  // K100 is the 101st item and the first over the limit. The 256-byte limit applies to each item:
  // "key-1" before the long one does not matter, and 257 bytes is the smallest length refused.
  // Remediate shares the item limit although it takes a single algorithm.
  const Case cases[] = {
      {{{"SSEAlgorithm", hundred + ",K100"}},
       "rule parameter \"SSEAlgorithm\" lists more than 100 items"},
      {{{"KMSMasterKeyID", many}}, "rule parameter \"KMSMasterKeyID\" lists more than 100 items"},
      {{{"KMSMasterKeyID", "key-1," + std::string(257, 'k')}},
       "rule parameter \"KMSMasterKeyID\" has an item longer than 256 bytes"},
      {{{"Remediate", std::string(300, 'A')}},
       "rule parameter \"Remediate\" has an item longer than 256 bytes"},
  };
  for (const Case& c : cases) {
    reading = ReadPolicy(c.parameters);
    ASSERT_FALSE(reading.policy.ok()) << c.problem;
    EXPECT_EQ(reading.policy.status().message(), c.problem);
  }
  // Exactly 256 bytes is still allowed, which fixes the other side of the limit.
  EXPECT_TRUE(ReadPolicy(Parameters{{"KMSMasterKeyID", std::string(256, 'k')}}).policy.ok());
}

TEST(PolicyTest, AlgorithmsCompareWithoutLetterCase) {
  Policy policy;
  // With no algorithms listed, any named algorithm is accepted.
  EXPECT_TRUE(policy.AcceptsAlgorithm("AES256"));
  // A blank name is no algorithm, so it is refused even by a policy that lists nothing.
  EXPECT_FALSE(policy.AcceptsAlgorithm(" "));
  policy.algorithms = {"kms", "SM4"};
  // The listed "kms" and the asked "KMS" match, and so do "SM4" and "sm4": letter case is ignored
  // on both sides.
  EXPECT_TRUE(policy.AcceptsAlgorithm("KMS"));
  EXPECT_TRUE(policy.AcceptsAlgorithm("sm4"));
  EXPECT_FALSE(policy.AcceptsAlgorithm("AES256"));
  // The whole name must match; a listed name that is only its beginning is not enough.
  EXPECT_FALSE(policy.AcceptsAlgorithm("KMS2"));
  EXPECT_FALSE(policy.AcceptsAlgorithm(""));
}

// "KMSKeyRequirements": a list of Enabled, CustomerManaged and
// RotationEnabled in any letter case; any item means Enabled. Anything else
// is a policy that cannot be applied, and so is a remedy that would set the
// store's default key under CustomerManaged.
TEST(PolicyTest, ReadsTheKeyRequirements) {
  struct Case {
    Parameters parameters;
    // These are the items as listed, before Enabled is implied; the text column shows the implied
    // form.
    bool enabled, customer_managed, rotation_enabled;
    const char* text;
  };
  // In the second listed row only CustomerManaged is given, so the enabled field stays false while
  // the text still says "Enabled, CustomerManaged". Code that needs to know whether the state
  // matters must therefore not rely on that field alone. The last row shows that the text has a
  // fixed order, whatever order the items were written in.
  const Case cases[] = {
      {{}, false, false, false, ""},
      {{{"KMSKeyRequirements", "Enabled"}}, true, false, false, "Enabled"},
      {{{"KMSKeyRequirements", " customermanaged "}},
       false,
       true,
       false,
       "Enabled, CustomerManaged"},
      {{{"KMSKeyRequirements", "ROTATIONENABLED,enabled, CustomerManaged"}},
       true,
       true,
       true,
       "Enabled, CustomerManaged, RotationEnabled"},
  };
  for (const Case& c : cases) {
    PolicyReading reading = ReadPolicy(c.parameters);
    ASSERT_TRUE(reading.policy.ok()) << reading.policy.status().message();
    const KeyRequirements& got = reading.policy->key_requirements;
    EXPECT_EQ(got.enabled, c.enabled);
    EXPECT_EQ(got.customer_managed, c.customer_managed);
    EXPECT_EQ(got.rotation_enabled, c.rotation_enabled);
    EXPECT_EQ(got.Text(), c.text);
    // Any and Text must agree: there are requirements exactly when there is text to show for them.
    EXPECT_EQ(got.Any(), *c.text != '\0');
  }

  struct Problem {
    Parameters parameters;
    const char* problem;
  };
  // The wanted text grows with the parameters in use. Giving KMSKeyRequirements, even misspelt,
  // adds its name and its allowed items; Remediate is not given in these rows and so is not
  // mentioned.
  const std::string wanted =
      "rule parameters SSEAlgorithm, KMSMasterKeyID, Annotate and KMSKeyRequirements spelled "
      "exactly, each list naming at least one item, KMSKeyRequirements items among Enabled, "
      "CustomerManaged and RotationEnabled";
  // One unknown item fails the policy even beside a valid one, as in "Enabled,Active"; dropping it
  // would weaken what was asked. The misspelt keys read as the right one once the blank or the
  // underscores are taken out.
  const Problem problems[] = {
      {{{"KMSKeyRequirements", " , "}},
       "rule parameter \"KMSKeyRequirements\" names no requirement: give any of Enabled, "
       "CustomerManaged and RotationEnabled"},
      {{{"KMSKeyRequirements", "Enabled,Active"}},
       "rule parameter \"KMSKeyRequirements\" names an unknown requirement \"Active\": give any "
       "of Enabled, CustomerManaged and RotationEnabled"},
      {{{"KMSKeyRequirement s", "Enabled"}},
       "rule parameter \"KMSKeyRequirement s\" is misspelt: the rule reads "
       "\"KMSKeyRequirements\" (exact letter case, no blanks)"},
      {{{"kms_key_requirements", "Enabled"}},
       "rule parameter \"kms_key_requirements\" is misspelt: the rule reads "
       "\"KMSKeyRequirements\" (exact letter case, no blanks)"},
  };
  for (const Problem& c : problems) {
    PolicyReading reading = ReadPolicy(c.parameters);
    ASSERT_FALSE(reading.policy.ok());
    EXPECT_EQ(reading.policy.status().message(), c.problem);
    const auto* unusable = reading.policy.status().detail<UnusableParameters>();
    // The detail has to be there before its text is read.
    ASSERT_NE(unusable, nullptr);
    EXPECT_EQ(unusable->wanted, wanted);
  }

  // A remedy that would set the store's default key fails CustomerManaged;
  // with a listed key it is read as usual.
  PolicyReading reading =
      ReadPolicy(Parameters{{"Remediate", "KMS"}, {"KMSKeyRequirements", "CustomerManaged"}});
  ASSERT_FALSE(reading.policy.ok());
  EXPECT_EQ(reading.policy.status().message(),
            "rule parameter \"Remediate\" sets KMS without a key id, so the store would use its "
            "default key, which is not customer managed as \"KMSKeyRequirements\" requires: list "
            "the key in \"KMSMasterKeyID\"");
  reading = ReadPolicy(Parameters{{"Remediate", "KMS"},
                                  {"KMSKeyRequirements", "CustomerManaged"},
                                  {"KMSMasterKeyID", "key-1"}});
  ASSERT_TRUE(reading.policy.ok()) << reading.policy.status().message();
  // Guards the next line, which reads the key id through the remedy.
  ASSERT_TRUE(reading.policy->remedy);
  // The key id is optional; a missing one would compare unequal, so this also shows that it was
  // carried over.
  EXPECT_EQ(reading.policy->remedy->kms_key_id, "key-1");
  // Enabled alone does not rule out the default key, so the same remedy without a key id is
  // accepted.
  EXPECT_TRUE(
      ReadPolicy(Parameters{{"Remediate", "KMS"}, {"KMSKeyRequirements", "Enabled"}}).policy.ok());
}

// "ExemptionTag" names a tag key (blanks around it removed, compared
// exactly later); "SkipDeletedBuckets" is a switch like "Annotate".
TEST(PolicyTest, ReadsTheExemptionTagAndTheDeletedBucketSwitch) {
  // The tag key is given with blanks on both sides and the switch in capitals, to show that the
  // first is trimmed and the second is read in any letter case.
  PolicyReading reading = ReadPolicy(
      Parameters{{"ExemptionTag", " compliance-exempt "}, {"SkipDeletedBuckets", "TRUE"}});
  ASSERT_TRUE(reading.policy.ok()) << reading.policy.status().message();
  EXPECT_EQ(reading.policy->exemption_tag, "compliance-exempt");
  EXPECT_TRUE(reading.policy->skip_deleted_buckets);
  // Values other than "true" leave the switch off without failing the policy, unlike an unknown
  // key requirement, which is an error.
  for (const char* value : {"false", "yes", "1", ""}) {
    reading = ReadPolicy(Parameters{{"SkipDeletedBuckets", value}});
    ASSERT_TRUE(reading.policy.ok());
    EXPECT_FALSE(reading.policy->skip_deleted_buckets) << value;
  }
  reading = ReadPolicy(Parameters{});
  EXPECT_EQ(reading.policy->exemption_tag, "");

  struct Problem {
    Parameters parameters;
    const char* problem;
  };
  // The tag key is one value and not a list, so the message for 257 bytes speaks of the parameter
  // itself and not of an item. Misspelt forms of both parameters fail as those of the older ones
  // do, with case, or case and underscores, as the only difference.
  const Problem problems[] = {
      {{{"ExemptionTag", " "}},
       "rule parameter \"ExemptionTag\" names no tag key: give the key of the tag whose value is "
       "an exemption's end date"},
      {{{"ExemptionTag", std::string(257, 'k')}},
       "rule parameter \"ExemptionTag\" is longer than 256 bytes"},
      {{{"exemptiontag", "x"}},
       "rule parameter \"exemptiontag\" is misspelt: the rule reads \"ExemptionTag\" (exact "
       "letter case, no blanks)"},
      {{{"Skip_Deleted_Buckets", "true"}},
       "rule parameter \"Skip_Deleted_Buckets\" is misspelt: the rule reads "
       "\"SkipDeletedBuckets\" (exact letter case, no blanks)"},
  };
  for (const Problem& c : problems) {
    // The same reading is assigned again for each row; nothing from the previous row may remain in
    // it.
    reading = ReadPolicy(c.parameters);
    ASSERT_FALSE(reading.policy.ok());
    EXPECT_EQ(reading.policy.status().message(), c.problem);
  }
  reading = ReadPolicy(Parameters{{"ExemptionTag", ""}});
  // Here the wanted text names ExemptionTag and leaves out KMSKeyRequirements, which these
  // parameters do not use. Together with the text expected in ReadsTheKeyRequirements this shows
  // that each optional parameter brings its own part.
  EXPECT_EQ(reading.policy.status().detail<UnusableParameters>()->wanted,
            "rule parameters SSEAlgorithm, KMSMasterKeyID, Annotate and ExemptionTag spelled "
            "exactly, each list naming at least one item, ExemptionTag the key of a tag");
}

}  // namespace
}  // namespace rule
