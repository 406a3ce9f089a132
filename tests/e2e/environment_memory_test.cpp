// The real executable under a host that hands it a new value of one
// variable at every invocation. The function keeps its variables as a value:
// a replaced value is freed, so the process's memory stays flat however many
// invocations replace it.
#include <string>

#include <gtest/gtest.h>

#include "runtime/codec/messages.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

constexpr int kWarmUpInvocations = 100;
constexpr int kInvocations = 10000;
constexpr size_t kValueBytes = size_t{64} << 10;  // the most one value may hold

// The environment of invocation `number`: one variable whose 64 KiB value
// no other invocation gives.
std::string FreshEnvironment(int number) {
  std::string value = std::to_string(number) + "-";
  value.resize(kValueBytes, static_cast<char>('a' + number % 26));
  return "{\"RULE_FRESH_VALUE\":\"" + value + "\"}";
}

TEST(EnvironmentMemoryTest, ValuesReplacedAtEveryInvocationLeaveMemoryFlat) {
  TempDir dir;
  auto rule = RuleProcess::Start(dir.path(), {});
  ASSERT_TRUE(rule);
  auto host = rule->Connect();
  ASSERT_TRUE(host);
  // The payload does not decode, so that each invocation applies its
  // environment and ends there, with an error record.
  auto invoke = [&host](int number) {
    runtime::InvokeResponse reply;
    common::Status status =
        host->Call("Function.Invoke", Invocation("", FreshEnvironment(number)), &reply);
    if (!status.ok()) return status.message();
    if (!reply.Error.has_value()) return std::string("no error record");
    return reply.Error->Type == "SyntaxError" ? std::string() : reply.Error->Type;
  };
  for (int i = 0; i < kWarmUpInvocations; ++i) ASSERT_EQ(invoke(i), "");
  const long before = rule->process().RssKib();
  for (int i = kWarmUpInvocations; i < kWarmUpInvocations + kInvocations; ++i) {
    ASSERT_EQ(invoke(i), "") << "invocation " << i;
  }
  const long after = rule->process().RssKib();
  RecordProperty("rss_kib_before", std::to_string(before));
  RecordProperty("rss_kib_after", std::to_string(after));
  // Kept, the replaced values would hold 625 MiB.
  EXPECT_LT(after - before, 32 * 1024) << "VmRSS " << before << " -> " << after << " KiB";
}

}  // namespace
}  // namespace e2e
