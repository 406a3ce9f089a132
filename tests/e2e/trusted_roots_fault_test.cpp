// What an invocation's SSL_CERT_FILE and SSL_CERT_DIR can do to the real
// executable: name files whose reading never ends (a FIFO, the process's own
// standard streams, a device) or is huge, directly or as the entry of a
// hashed folder that a handshake looks its issuer up in, or name the same
// roots under many spellings or in many files. Each bad path fails that
// invocation's trust (the bucket NON_COMPLIANT, nothing sent) at once, the
// next invocation is served as usual, and the process holds no more than a
// few sets of roots with their connections.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/http/curl/hashed_entry_name.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

constexpr char kEncrypted[] = "examplebucket-1250000000";

// The JSON object of an invocation's Environment that sets `name` to `value`
// (a path without quotes or backslashes).
std::string EnvironmentSetting(const std::string& name, const std::string& value) {
  return "{\"" + name + "\":\"" + value + "\"}";
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Invokes for the encrypted bucket with `environment` and expects the invocation
// answered and the bucket recorded with `decision`.
void ExpectRecorded(Stage* stage, runtime::RpcClient* host, const std::string& token,
                    const std::string& environment, const std::string& decision) {
  ExpectInvokeServed(host, EventJson(kEncrypted, token), environment);
  std::optional<std::string> record = stage->emulator->WaitForRecord(token);
  ASSERT_TRUE(record.has_value()) << stage->rule->Output();
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), decision);
}

TEST(TrustedRootsFaultTest, RootsPathsThatAreNoRegularFileFailOnlyTheirInvocation) {
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"}, {"RULE_DEBUG=1"});
  ASSERT_TRUE(stage->rule);
  const TempDir& dir = stage->dir;
  const std::string fifo = dir.File("roots.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string oversized = dir.File("oversized.pem");
  {
    // A bundle that starts with the real root, then runs past 8 MiB.
    CopyFile(stage->emulator->root_pem(), oversized);
    std::ofstream(oversized, std::ios::app) << std::string((8 << 20) + 1, '\n');
  }
  const std::string no_certificate = dir.File("empty.pem");
  std::ofstream(no_certificate) << "not a certificate\n";
  struct Case {
    const char* name;
    std::string variable;
    std::string path;
    std::string reason;  // in the RULE_DEBUG line
  };
  const Case cases[] = {
      {"a FIFO nobody writes to", "SSL_CERT_FILE", fifo, "not a regular file but a FIFO"},
      {"the process's standard input (/dev/null)", "SSL_CERT_FILE", "/dev/stdin",
       "not a regular file but a character device"},
      // A pipe to the host where the function runs; here the log file, which
      // is read to its end.
      {"the process's standard output", "SSL_CERT_FILE", "/proc/self/fd/1", "no certificate in it"},
      {"an endless device", "SSL_CERT_FILE", "/dev/zero",
       "not a regular file but a character device"},
      {"a folder", "SSL_CERT_FILE", dir.path(), "not a regular file but a directory"},
      {"a file past 8 MiB", "SSL_CERT_FILE", oversized, "larger than 8388608 bytes"},
      {"a file without a certificate", "SSL_CERT_FILE", no_certificate, "no certificate in it"},
      {"a missing file", "SSL_CERT_FILE", dir.File("missing.pem"), "No such file or directory"},
      {"a FIFO as the hashed folder", "SSL_CERT_DIR", fifo, "not a directory but a FIFO"},
      {"a file as the hashed folder", "SSL_CERT_DIR", no_certificate,
       "not a directory but a regular file"},
  };
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  const std::string good_roots =
      "{\"SSL_CERT_FILE\":\"" + stage->emulator->root_pem() + "\",\"SSL_CERT_DIR\":\"\"}";
  int served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = "bad-roots-" + std::to_string(served);
    ExpectInvokeServed(host.get(), EventJson(kEncrypted, bad),
                       EnvironmentSetting(c.variable, c.path));
    // Nothing could be verified, so nothing went out: the bucket was judged
    // NON_COMPLIANT and the report failed alike.
    const std::string errors = stage->rule->Errors();
    EXPECT_NE(errors.find("getComplianceType: NON_COMPLIANT: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.path + ": " + c.reason), std::string::npos) << errors;
    EXPECT_NE(OutcomeOf(stage->rule->Output(), bad).find("ClientError.NetworkError"),
              std::string::npos);
    // The next invocation, given good roots again, is served as usual.
    ExpectRecorded(stage.get(), host.get(), "good-roots-" + std::to_string(served++), good_roots,
                   "COMPLIANT");
  }
  EXPECT_EQ(stage->emulator->RecordCount(), static_cast<size_t>(served));
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

// An invocation's SSL_CERT_DIR naming a hashed folder whose entry for the
// server's root is no regular file of bounded size. The handshake looks the
// root up there by its subject's hash: reading such an entry fails that
// invocation's trust at once, where reading a FIFO or a device would hold
// the handshake for ever, and every later invocation behind it.
TEST(TrustedRootsFaultTest, HashedFolderEntriesThatAreNoRegularFileFailOnlyTheirInvocation) {
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"}, {"RULE_DEBUG=1"});
  ASSERT_TRUE(stage->rule);
  const TempDir& dir = stage->dir;
  const std::string root = stage->emulator->root_pem();
  const std::string entry_name = rule_testing::HashedEntryNameOfFile(root);
  ASSERT_FALSE(entry_name.empty());
  // The system's roots (none of them the emulator's) and `folder` before them.
  auto system_roots_and = [](const std::string& folder) {
    return "{\"SSL_CERT_FILE\":\"\",\"SSL_CERT_DIR\":\"" + folder + "\"}";
  };
  struct Case {
    const char* name;
    std::function<bool(const std::string& entry)> make;
    std::string reason;  // in the RULE_DEBUG line
  };
  const Case cases[] = {
      {"a FIFO nobody writes to",
       [](const std::string& entry) { return ::mkfifo(entry.c_str(), 0600) == 0; },
       "not a regular file but a FIFO"},
      {"a link to an endless device",
       [](const std::string& entry) { return ::symlink("/dev/zero", entry.c_str()) == 0; },
       "not a regular file but a character device"},
      {"the root followed by more than 8 MiB",
       [&root](const std::string& entry) {
         CopyFile(root, entry);
         std::ofstream(entry, std::ios::app) << std::string((8 << 20) + 1, '\n');
         return true;
       },
       "larger than 8388608 bytes"},
      {"a folder", [](const std::string& entry) { return ::mkdir(entry.c_str(), 0700) == 0; },
       "not a regular file but a directory"},
  };
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  const std::string good_roots = "{\"SSL_CERT_FILE\":\"" + root + "\",\"SSL_CERT_DIR\":\"\"}";
  int served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File("hashed-" + std::to_string(served));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string entry = folder + "/" + entry_name;
    ASSERT_TRUE(c.make(entry));
    const std::string bad = "bad-entry-" + std::to_string(served);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(
        ExpectInvokeServed(host.get(), EventJson(kEncrypted, bad), system_roots_and(folder)));
    const auto answered = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::printf("%s: answered in %lld ms\n", c.name, static_cast<long long>(answered.count()));
    const std::string errors = stage->rule->Errors();
    EXPECT_NE(errors.find("getComplianceType: NON_COMPLIANT: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(entry + ": " + c.reason), std::string::npos) << errors;
    EXPECT_NE(OutcomeOf(stage->rule->Output(), bad).find("ClientError.NetworkError"),
              std::string::npos);
    ExpectRecorded(stage.get(), host.get(), "good-entry-" + std::to_string(served++), good_roots,
                   "COMPLIANT");
  }
  // The root itself as the entry: the folder is all the trust needed.
  const std::string folder = dir.File("hashed-root");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  CopyFile(root, folder + "/" + entry_name);
  ExpectRecorded(stage.get(), host.get(), "root-entry", system_roots_and(folder), "COMPLIANT");
  EXPECT_EQ(stage->emulator->RecordCount(), static_cast<size_t>(served + 1));
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

// Many spellings of one roots file share one trust set, connections
// included; many files hold at most a few sets, the others closed.
TEST(TrustedRootsFaultTest, SpellingsShareOneTrustSetAndFilesHoldAFewAtMost) {
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  RuleProcess& rule = *stage->rule;
  auto host = rule.Connect();
  ASSERT_TRUE(host);
  const std::string root = stage->emulator->root_pem();
  ExpectRecorded(stage.get(), host.get(), "first", EnvironmentSetting("SSL_CERT_FILE", root),
                 "COMPLIANT");
  const int fds_at_start = rule.process().OpenFds();
  const long rss_at_start = rule.process().RssKib();
  const size_t connections_at_start = CountOf(stage->emulator->Log(), "[tls] connection ");

  // "/a/b/root.pem", "/a/b/./root.pem", "/a/b/././root.pem", ...
  constexpr int kSpellings = 40;
  std::string spelling = root;
  const size_t slash = root.rfind('/');
  for (int i = 0; i < kSpellings; ++i) {
    spelling.insert(slash, "/.");
    ExpectRecorded(stage.get(), host.get(), "spelling-" + std::to_string(i),
                   EnvironmentSetting("SSL_CERT_FILE", spelling), "COMPLIANT");
  }
  const int fds_after_spellings = rule.process().OpenFds();
  // Every spelling reused the first connections: not one more was opened.
  EXPECT_EQ(CountOf(stage->emulator->Log(), "[tls] connection "), connections_at_start)
      << stage->emulator->Log();

  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    const std::string copy = stage->dir.File("root-" + std::to_string(i) + ".pem");
    CopyFile(root, copy);
    ExpectRecorded(stage.get(), host.get(), "file-" + std::to_string(i),
                   EnvironmentSetting("SSL_CERT_FILE", copy), "COMPLIANT");
  }
  const int fds_after_files = rule.process().OpenFds();
  const long rss_after_files = rule.process().RssKib();
  std::printf(
      "descriptors: %d at start, %d after %d spellings, %d after %d files; "
      "resident: %ld KiB at start, %ld KiB after the files\n",
      fds_at_start, fds_after_spellings, kSpellings, fds_after_files, kFiles, rss_at_start,
      rss_after_files);
  RecordProperty("fds_after_files", std::to_string(fds_after_files));
  RecordProperty("rss_kib_after_files", std::to_string(rss_after_files));
  // Two descriptors of slack for one that comes and goes between
  // invocations; a set kept per spelling would add two each.
  EXPECT_LE(fds_after_spellings, fds_at_start + 2);
  // Each set keeps its connection to the store and to Config; four sets are
  // kept, the first among them.
  EXPECT_LE(fds_after_files, fds_at_start + 2 * 3 + 2);
  // Forty sets kept would hold some 36 MiB more.
  EXPECT_LT(rss_after_files - rss_at_start, 16 * 1024);
}

}  // namespace
}  // namespace e2e
