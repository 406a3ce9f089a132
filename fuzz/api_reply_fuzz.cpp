// Config's replies to PutEvaluations, as the evaluation report receives them:
// the input scripts what the network answers to each attempt and redirect
// hop (see reply_script.h) and one PutEvaluations call runs through the
// Config client over that script: redirects, the content encoding (gzip,
// raw DEFLATE), the error probe of the body, the status check, retries of
// throttled calls and the decoding of the reply into PutEvaluationsOutput.
// The outcome is then printed to a string as the report prints it
// (RULE_FUZZ_VERBOSE=1 writes it to standard error).
//
// With "@kms" the call is the key service's DescribeKey instead, through the
// key service's client (the same API client under another service), and
// its outcome is judged as the rule judges a key (rule::JudgeKeyReply),
// whose texts must make annotation texts of one bounded line.
//
// Options (see reply_script.h): "@debug" turns on the client's diagnostic
// log, which dumps every reply; "@retry" allows two retries after
// "RequestLimitExceeded"; "@kms" calls the key service.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudapi/config_client.h"
#include "cloudapi/config_records.h"
#include "cloudapi/constants.h"
#include "cloudapi/key_service_client.h"
#include "common/json/json.h"
#include "common/one_line.h"
#include "common/trace_log.h"
#include "fuzz/reply_script.h"
#include "rule/annotation.h"
#include "rule/key_finding.h"

namespace {

cloudapi::PutEvaluationsInput ReportRequest() {
  cloudapi::Evaluation evaluation;
  evaluation.ComplianceResourceId = "examplebucket-1250000000";
  evaluation.ComplianceResourceType = "QCS::COS::Bucket";
  evaluation.ComplianceRegion = "ap-guangzhou";
  evaluation.ComplianceType = "COMPLIANT";
  evaluation.Annotation.emplace();
  cloudapi::PutEvaluationsInput input;
  input.ResultToken = "fuzz-result-token";
  input.Evaluations = std::vector{evaluation};
  return input;
}

// Hands what the client logs to the fuzzer, so that writing it is exercised.
class ConsumingSink final : public common::OutputSink {
 public:
  void Write(std::string_view text) override { fuzzing::Consume(text); }
};

// A fixed machine: the clock and nonce of every run the same, no pauses,
// every line to the fuzzer. The clients under test get their transport
// directly, never from here.
class FuzzEnv final : public common::Env {
 public:
  int64_t NowUnixSeconds() const override { return 1700000000; }
  int64_t NowUnixMilliseconds() const override { return int64_t{1700000000} * 1000; }
  int64_t MonotonicMicroseconds() const override { return 0; }
  common::PageFaults PageFaultsSoFar() const override { return {}; }
  std::optional<uint64_t> Nonce() const override { return 12345; }
  void SleepFor(double) const override {}
  common::OutputSink& StandardOutput() const override { return sink_; }
  common::OutputSink& StandardError() const override { return sink_; }
  std::unique_ptr<common::http::Transport> NewTransport(
      const common::http::NetworkSettings&) const override {
    return nullptr;
  }
  const common::TraceLog& Trace() const override { return trace_; }

 private:
  mutable ConsumingSink sink_;
  common::TraceLog trace_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ReplyScript script =
      fuzzing::ParseReplyScript(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzing::ScriptedTransport network(std::move(script.steps));

  cloudapi::ApiClientSettings settings;
  settings.debug = script.options.count("debug") != 0;
  if (script.options.count("retry") != 0) settings.max_retries = 2;
  const FuzzEnv env;

  const cloudapi::ApiCredential credential{"AKIDfuzzSecretId", "fuzzSecretKey", "fuzzSessionToken"};
  std::string outcome;
  if (script.options.count("kms") != 0) {
    cloudapi::KeyServiceClient client(credential, "ap-guangzhou", std::move(settings), network,
                                      env);
    common::Result<cloudapi::DescribeKeyOutput> result = client.DescribeKey(std::nullopt, "key-1");
    outcome = result.ok() ? common::json::Encode(result.value()) : result.status().message();
    for (bool customer_managed : {false, true}) {
      const rule::KeyFinding finding =
          rule::JudgeKeyReply("key-1", result, rule::KeyRequirements{true, customer_managed, true});
      for (const std::string& text : {finding.shown, finding.reason}) {
        const std::string shown = rule::AnnotationText(text);
        if (shown.size() > rule::kMaxAnnotationBytes || shown.find('\n') != std::string::npos) {
          std::abort();
        }
      }
      if (finding.passes != finding.reason.empty()) std::abort();
    }
  } else {
    cloudapi::ConfigClient client(credential, "ap-guangzhou", std::move(settings), network, env);
    cloudapi::PutEvaluationsInput request = ReportRequest();
    common::Result<cloudapi::PutEvaluationsOutput> result =
        client.PutEvaluations(std::nullopt, &request);
    outcome = result.ok() ? common::json::Encode(result.value()) : result.status().message();
  }
  fuzzing::Consume(outcome);
  // As the report prints it: one line, however the peer wrote its texts.
  const std::string printed = common::OneLine(outcome);
  if (printed.find('\n') != std::string::npos || printed.find('\r') != std::string::npos ||
      printed.size() > 4 * common::kMaxLoggedTextBytes + 64) {
    std::abort();
  }
  if (fuzzing::Verbose()) std::fprintf(stderr, "api_reply_fuzz: %s\n", outcome.c_str());
  return 0;
}
