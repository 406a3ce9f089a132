// Decoding and printing a typical rule-evaluation event (about 1 KB).
#include <string>

#include <benchmark/benchmark.h>

#include "common/json/json.h"
#include "rule/event.h"

namespace {

// Shaped like the events Config sends: a recorded configuration carried as
// escaped JSON text, a few tags, rule parameters and a long result token.
const std::string& TypicalEvent() {
  // Built on the first call and kept, so the benchmarks share one string and none builds it inside
  // its timed loop. In the raw literal the backslashes reach the parser as written: Configuration
  // is one JSON string whose inner quotes are escaped. The text must not contain a closing
  // parenthesis followed by a quote, which would end the literal.
  static const std::string event = R"({
  "InvokingEvent": {
    "TriggerType": "ScheduledNotification",
    "ConfigurationItem": {
      "AccountId": 100012345678,
      "Region": "ap-guangzhou",
      "Zone": "ap-guangzhou-3",
      "Configuration": "{\"Name\":\"examplebucket-1250000000\",\"Acl\":\"private\",\"Versioning\":\"Enabled\",\"Logging\":{\"TargetBucket\":\"logs-1250000000\",\"TargetPrefix\":\"cos-access/\"},\"Lifecycle\":[{\"ID\":\"expire-tmp\",\"Filter\":{\"Prefix\":\"tmp/\"},\"Expiration\":{\"Days\":7}}]}",
      "ResourceCreationTime": 1700000000000,
      "ResourceType": "QCS::COS::Bucket",
      "ResourceId": "examplebucket-1250000000",
      "ResourceStatus": "on",
      "ResourceName": "examplebucket-1250000000",
      "Tags": [
        {"TagKey": "team", "TagValue": "storage-platform"},
        {"TagKey": "environment", "TagValue": "production"},
        {"TagKey": "cost-center", "TagValue": "cc-20431"},
        {"TagKey": "owner", "TagValue": "data-engineering@example.com"}
      ],
      "CaptureTime": 1700000001000
    }
  },
  "RuleParameters": {"encryptionAlgorithm": "AES256", "severity": "high", "description": "Buckets must enable server-side encryption"},
  "ResultToken": "eyJydWxlSWQiOiJjci0xMjM0NTYiLCJldmFsdWF0aW9uSWQiOiJldi05ODc2NTQzMjEiLCJ0cyI6MTcwMDAwMDAwMn0",
  "OrderingTimestamp": 1700000002000,
  "Version": "1.0"
})";
  return event;
}

void BM_DecodeEvent(benchmark::State& state) {
  const std::string& text = TypicalEvent();
  for (auto _ : state) {
    // A new event each time, so no decode starts from fields filled by the previous one; its
    // construction and destruction count in the time.
    rule::ClientContext event;
    common::Status status = common::json::Decode(text, &event);
    // Marks the results as used, so the compiler cannot drop the work that produces them.
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(event);
  }
  // Turns the run into a bytes-per-second figure: 1000 iterations over a 1000-byte text would
  // count as 1,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeEvent);

void BM_DecodeAndEncodeEvent(benchmark::State& state) {
  const std::string& text = TypicalEvent();
  // Lives outside the loop so that its buffer can be reused from one iteration to the next.
  std::string out;
  for (auto _ : state) {
    rule::ClientContext event;
    common::Status status = common::json::Decode(text, &event);
    out.clear();
    common::json::EncodeTo(event, &out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out);
  }
  // Counts the input text only, not the printed output, so the rate compares directly with that of
  // BM_DecodeEvent.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeAndEncodeEvent);

void BM_ValidateEvent(benchmark::State& state) {
  const std::string& text = TypicalEvent();
  // No ClientContext is declared here, unlike in the two decoding benchmarks.
  for (auto _ : state) benchmark::DoNotOptimize(common::json::Validate(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateEvent);

}  // namespace
