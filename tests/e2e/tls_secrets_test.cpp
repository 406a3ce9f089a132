// The rule never writes out its TLS session secrets: SSLKEYLOGFILE, which
// libcurl honours, has no effect whether it is in the environment the rule
// starts with or in an invocation's environment, including when it names
// the rule's own standard output or error.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

constexpr char kEncrypted[] = "examplebucket-1250000000";

// What the key log format starts its lines with (TLS 1.2 and 1.3).
const char* const kSecretLabels[] = {"CLIENT_RANDOM", "CLIENT_HANDSHAKE_TRAFFIC_SECRET",
                                     "SERVER_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0",
                                     "EXPORTER_SECRET"};

TEST(TlsSecretsTest, KeyLogFileIsNeverWritten) {
  struct Case {
    const char* name;
    bool at_start;      // in the environment the rule starts with
    const char* where;  // a file in the stage's directory, or a path as it is
  } cases[] = {
      {"file, at start", true, "keys.log"},
      {"file, in the first invocation", false, "keys.log"},
      {"standard output, at start", true, "/dev/stdout"},
      {"standard error, in the first invocation", false, "/dev/stderr"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto emulator =
        Emulator::Start(dir.path(), {"--bucket", std::string(kEncrypted) + "=encrypted"});
    ASSERT_TRUE(emulator);
    const std::string path = c.where[0] == '/' ? c.where : dir.File(c.where);
    std::vector<std::string> environment = emulator->RuleEnvironment();
    environment.push_back("RULE_DEBUG=1");
    if (c.at_start) environment.push_back("SSLKEYLOGFILE=" + path);
    auto rule = RuleProcess::Start(dir.path(), environment);
    ASSERT_TRUE(rule);
    auto host = rule->Connect();
    ASSERT_TRUE(host);
    const std::string invocation_environment =
        c.at_start ? "" : "{\"SSLKEYLOGFILE\":\"" + path + "\"}";
    // Two invocations: TLS sessions to both services, new and resumed.
    for (int i = 0; i < 2; ++i) {
      const std::string token = "keylog-" + std::to_string(++number);
      ExpectInvokeServed(host.get(), EventJson(kEncrypted, token), invocation_environment);
      EXPECT_TRUE(emulator->WaitForRecord(token).has_value());
    }
    EXPECT_TRUE(emulator->Log().find("[tls]") != std::string::npos) << emulator->Log();
    if (c.where[0] != '/') {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    const std::string output = rule->Output() + rule->Errors();
    for (const char* label : kSecretLabels) {
      EXPECT_EQ(CountOf(output, label), 0u) << label << " in the rule's output:\n" << output;
    }
  }
}

}  // namespace
}  // namespace e2e
