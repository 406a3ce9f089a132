// The evidence record: its exact shape, its bounds, and what it leaves out.
#include "rule/evidence.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace rule {
namespace {

// Builds the facts of one evaluation by hand, passes them to EvidenceRecord and compares the text
// that comes back. The first test fixes the whole record byte for byte, so a renamed, reordered or
// added field shows up there. The second looks for single pieces in a record made from a refused
// policy, a failed report and an overlong reason. EvaluationFacts takes the item, policy reading,
// verdict, requests and report by address, so these are locals that outlive the call.
TEST(EvidenceTest, RecordOfARemediatedBucket) {
  ConfigurationItem item;
  item.ResourceId = "b-1250000000";
  item.Region = "ap-guangzhou";
  item.ResourceType = "QCS::COS::Bucket";
  // No SSEAlgorithm is given, yet the expected record lists KMS under algorithms: the reading
  // derives it from the other parameters.
  PolicyReading parameters = ReadPolicy(std::map<std::string, std::string>{
      {"Remediate", "KMS"}, {"KMSMasterKeyID", "key-1"}, {"KMSKeyRequirements", "Enabled"}});
  Verdict verdict;
  verdict.decision = Decision::kCompliant;
  verdict.found = "remediated: SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (key Enabled)";
  verdict.wanted = "SSEAlgorithm: KMS; KMSMasterKeyID of KMS rules: key-1; KMS key: Enabled";
  verdict.remediation = "default encryption set to KMS (key key-1)";
  verdict.remediation_before = "no encryption configuration (404 NoSuchEncryptionConfiguration)";
  verdict.remediation_after = "SSEAlgorithm: KMS, KMSMasterKeyID: key-1";
  // Filled by position: service, method, path, action, host, attempt, status, code, request id,
  // error, milliseconds. The storage request has a method and path, the Config calls an action;
  // strings left empty here get no field in the record.
  RequestEntry get{"storage",
                   "GET",
                   "/?encryption",
                   "",
                   "b-1250000000.cos.ap-guangzhou.myqcloud.com",
                   1,
                   404,
                   "NoSuchEncryptionConfiguration",
                   "cos-1",
                   "",
                   12};
  RequestEntry report{
      "config", "", "", "PutEvaluations", "config.internal.tencentcloudapi.com", 2, 200, "",
      "q-2",    "", 3};
  // An attempt that got no reply. With no status the record omits that field and carries the error
  // text instead, its quotes escaped for JSON.
  RequestEntry lost{"config",
                    "",
                    "",
                    "PutEvaluations",
                    "config.internal.tencentcloudapi.com",
                    1,
                    std::nullopt,
                    "",
                    "",
                    "Post \"https://config.internal.tencentcloudapi.com/\": refused",
                    1};
  // The order of this list is the order in the record, so attempt 1 of PutEvaluations precedes
  // attempt 2.
  const std::vector<RequestEntry> requests = {get, lost, report};
  const common::Result<ReportOutcome> outcome = ReportOutcome{true, "q-2", ""};
  EvaluationFacts facts;
  // 1797598907 seconds is 13:01:47 UTC on 18 December 2026; the remaining 123 milliseconds become
  // the .123 of the time field.
  facts.started_unix_milliseconds = 1797598907123;
  facts.duration_milliseconds = 42;
  facts.item = &item;
  facts.parameters = &parameters;
  facts.verdict = &verdict;
  facts.requests = &requests;
  facts.report = &outcome;
  // The x delimiter is needed because the text holds a parenthesis followed by a quote, as after
  // "key Enabled", which would end a plain raw string. The empty reason is still written, unlike
  // empty request fields.
  EXPECT_EQ(
      EvidenceRecord(facts),
      R"x({"evidence":1,"rule":"bucket-encryption-rule","version":")x" RULE_VERSION
      R"x(","time":"2026-12-18T13:01:47.123Z","duration_ms":42,"bucket":"b-1250000000",)x"
      R"x("region":"ap-guangzhou","resource_type":"QCS::COS::Bucket","decision":"COMPLIANT",)x"
      R"x("reason":"","found":"remediated: SSEAlgorithm: KMS, KMSMasterKeyID: key-1 (key )x"
      R"x(Enabled)","wanted":"SSEAlgorithm: KMS; KMSMasterKeyID of KMS rules: key-1; KMS key: )x"
      R"x(Enabled","policy":{"applied":true,"algorithms":["KMS"],"kms_key_ids":["key-1"],)x"
      R"x("key_requirements":["Enabled"],"skip_deleted_buckets":false,"annotate":false,)x"
      R"x("remediate":{"algorithm":"KMS","kms_key_id":"key-1"}},"remediation":{"remedy":"KMS )x"
      R"x((key key-1)","outcome":"default encryption set to KMS (key key-1)","before":"no )x"
      R"x(encryption configuration (404 NoSuchEncryptionConfiguration)","after":"SSEAlgorithm: )x"
      R"x(KMS, KMSMasterKeyID: key-1"},"requests":[{"service":"storage","method":"GET",)x"
      R"x("path":"/?encryption","host":"b-1250000000.cos.ap-guangzhou.myqcloud.com",)x"
      R"x("attempt":1,"status":404,"code":"NoSuchEncryptionConfiguration","request_id":"cos-1",)x"
      R"x("ms":12},{"service":"config","action":"PutEvaluations",)x"
      R"x("host":"config.internal.tencentcloudapi.com","attempt":1,"error":"Post )x"
      R"x(\"https://config.internal.tencentcloudapi.com/\": refused","ms":1},)x"
      R"x({"service":"config","action":"PutEvaluations",)x"
      R"x("host":"config.internal.tencentcloudapi.com","attempt":2,"status":200,)x"
      R"x("request_id":"q-2","ms":3}],"report":{"recorded":true,"request_id":"q-2"}})x");
}

TEST(EvidenceTest, PolicyThatCannotBeAppliedFailedReportsAndBounds) {
  ConfigurationItem item;
  item.ResourceId = "b-1250000000";
  // An empty SSEAlgorithm is an error, not "any algorithm". Annotate is still read, with TRUE
  // counting as true, and shown beside the error.
  PolicyReading parameters =
      ReadPolicy(std::map<std::string, std::string>{{"SSEAlgorithm", ""}, {"Annotate", "TRUE"}});
  Verdict verdict;
  verdict.reason = std::string(5000, 'r');
  verdict.found = "line\nbreak";
  const std::vector<RequestEntry> requests;
  // Only the message reaches the report object; the kind does not.
  const common::Result<ReportOutcome> failed = common::Status::Error("ApiCallError", "broken");
  EvaluationFacts facts;
  facts.item = &item;
  facts.parameters = &parameters;
  facts.verdict = &verdict;
  facts.requests = &requests;
  facts.report = &failed;
  const std::string text = EvidenceRecord(facts);
  EXPECT_EQ(text.rfind(R"({"evidence":1,)", 0), 0u);
  EXPECT_NE(
      text.find(R"x("policy":{"applied":false,"error":"rule parameter \"SSEAlgorithm\" names )x"
                R"x(no algorithm: give a comma-separated list such as \"KMS,SM4\"",)x"
                R"x("annotate":true})x"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("report":{"recorded":false,"error":"broken"})"), std::string::npos);
  // The line break is escaped twice: first to a visible backslash and n, then the backslash again
  // for JSON.
  EXPECT_NE(text.find(R"("found":"line\\nbreak")"), std::string::npos) << text;
  EXPECT_EQ(text.find("remediation"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The reason is cut to the bound, and ends in "...".
  const size_t reason = text.find(R"("reason":")") + 10;
  // The three dots count towards the bound: they are its last three bytes, and the closing quote
  // follows directly.
  EXPECT_EQ(text.substr(reason + kMaxEvidenceTextBytes - 3, 4), "...\"");
}

}  // namespace
}  // namespace rule
