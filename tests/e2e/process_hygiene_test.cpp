// The real executable started as a careless parent or a full disk may leave
// it: descriptors 0-2 closed, a log file at its size limit (from the start,
// or reached later), --version written to a full device or a file that may
// not grow. The log must never reach a peer, a failed write
// must not end the process, and a report that could not be written must not
// exit 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/rpc/tcp.h"
#include "tests/e2e/fault_harness.h"

namespace e2e {
namespace {

constexpr char kEncrypted[] = "examplebucket-1250000000";

// Waits for `child` to end, polling for at most `tries` times 20 ms; how it
// ended, or empty text when it has not.
std::string WaitForEnd(ChildProcess* child, int tries = 500) {
  std::string how;
  for (int i = 0; i < tries && child->Alive(&how); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return how;
}

// Where descriptor `fd` of process `pid` leads.
std::string LinkOf(pid_t pid, int fd) {
  char target[256];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length < 0 ? "(closed)" : std::string(target, static_cast<size_t>(length));
}

// A host-side connection to 127.0.0.1:`port` whose reads give up after 30 s,
// made as soon as `child` listens there (polling every 20 ms, for at most
// 10 s), so that it is the first connection `child` accepts.
std::unique_ptr<runtime::RpcClient> FirstConnection(int port, ChildProcess* child) {
  for (int i = 0; i < 500 && child->Alive(); ++i) {
    auto client = runtime::RpcClient::Connect("127.0.0.1", port);
    if (client.ok()) {
      const timeval limit{30, 0};
      ::setsockopt((*client)->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      return std::move(client).value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the rule did not start listening";
  return nullptr;
}

// Started with 0-2 closed, the listener and the first connections would take
// those numbers, and the event log line would be written into a peer's
// connection. They are /dev/null instead, and the peer gets only replies.
TEST(ProcessHygieneTest, StartedWithTheStandardDescriptorsClosedTheLogReachesNoPeer) {
  TempDir dir;
  auto emulator = Emulator::Start(dir.path(), {"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(emulator);
  const int port = ClosedPort();
  std::vector<std::string> environment = emulator->RuleEnvironment();
  environment.push_back("_LAMBDA_SERVER_PORT=" + std::to_string(port));
  auto rule = ChildProcess::Spawn({"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-", RULE_EXECUTABLE},
                                  environment, dir.File("rule.out"), dir.File("rule.err"), SIGTERM);
  ASSERT_TRUE(rule);
  // The first connections accepted: one that only pings, then the host.
  std::unique_ptr<runtime::RpcClient> bystander = FirstConnection(port, rule.get());
  ASSERT_TRUE(bystander);
  ExpectPingAnswered(bystander.get());
  std::unique_ptr<runtime::RpcClient> host = FirstConnection(port, rule.get());
  ASSERT_TRUE(host);
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(LinkOf(rule->pid(), fd), "/dev/null") << fd;
  ExpectInvokeServed(host.get(), EventJson(kEncrypted, "closed-streams"));
  std::optional<std::string> record = emulator->WaitForRecord("closed-streams");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");

  // The log line is written before the reply, so anything sent to the
  // bystander is waiting on its socket by now.
  char stray[256];
  const ssize_t got = ::recv(bystander->fd(), stray, sizeof stray, MSG_DONTWAIT);
  EXPECT_EQ(got, -1) << std::string(stray, static_cast<size_t>(std::max<ssize_t>(got, 0)));
  ExpectPingAnswered(bystander.get());
  std::string how;
  EXPECT_TRUE(rule->Alive(&how)) << how;
}

// A log written to a file under a size limit: the write past the limit
// fails (SIGXFSZ ignored), and the process goes on serving.
TEST(ProcessHygieneTest, LogFileAtItsSizeLimitFailsTheWriteNotTheProcess) {
  auto stage = StartStage({"--bucket", std::string(kEncrypted) + "=encrypted"});
  ASSERT_TRUE(stage->rule);
  // Smaller than one event line.
  const rlimit limit{64, 64};
  ASSERT_EQ(::prlimit(stage->rule->process().pid(), RLIMIT_FSIZE, &limit, nullptr), 0)
      << std::strerror(errno);
  auto host = stage->rule->Connect();
  ASSERT_TRUE(host);
  for (const char* token : {"size-limit-1", "size-limit-2"}) {
    ExpectInvokeServed(host.get(), EventJson(kEncrypted, token));
    std::optional<std::string> record = stage->emulator->WaitForRecord(token);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(JsonTextField(*record, "ComplianceType"), "COMPLIANT");
  }
  EXPECT_EQ(stage->rule->Output().size(), 64u);
  std::string how;
  EXPECT_TRUE(stage->rule->process().Alive(&how)) << how;
}

// The command line that runs `argv` under a file-size limit of 0 bytes from
// its start, as `ulimit -f 0` in a shell would.
std::vector<std::string> UnderNoFileSize(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" \"$@\""};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

TEST(ProcessHygieneTest, VersionExitsOneWhenItsReportCannotBeWritten) {
  TempDir dir;
  struct Case {
    const char* output;
    bool no_file_size;  // run under a file-size limit of 0 bytes
    std::string exit;
  };
  const Case cases[] = {
      {"/dev/full", false, "exited with status 1"},
      {"version.txt", false, "exited with status 0"},
      {"limited.txt", true, "exited with status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = c.output[0] == '/' ? c.output : dir.File(c.output);
    const std::vector<std::string> argv = {RULE_EXECUTABLE, "--version"};
    auto child = ChildProcess::Spawn(c.no_file_size ? UnderNoFileSize(argv) : argv, {}, output,
                                     dir.File("version.err"), SIGTERM);
    ASSERT_TRUE(child);
    EXPECT_EQ(WaitForEnd(child.get()), c.exit);
  }
  EXPECT_EQ(ReadFile(dir.File("version.txt")).rfind("bucket-encryption-rule ", 0), 0u);
  EXPECT_EQ(ReadFile(dir.File("limited.txt")), "");
}

// The start-up trace (RULE_TRACE=1) is written before the server starts: a
// log file at its size limit fails those writes too, and the process goes
// on to listen and serve.
TEST(ProcessHygieneTest, StartUpTraceToALogFileAtItsSizeLimitFailsTheWriteNotTheStart) {
  TempDir dir;
  const int port = ClosedPort();
  auto rule = ChildProcess::Spawn(UnderNoFileSize({RULE_EXECUTABLE}),
                                  {"RULE_TRACE=1", "_LAMBDA_SERVER_PORT=" + std::to_string(port)},
                                  dir.File("rule.out"), dir.File("rule.err"), SIGTERM);
  ASSERT_TRUE(rule);
  std::unique_ptr<runtime::RpcClient> host = FirstConnection(port, rule.get());
  ASSERT_TRUE(host);
  ExpectPingAnswered(host.get());
  std::string how;
  EXPECT_TRUE(rule->Alive(&how)) << how;
  EXPECT_EQ(ReadFile(dir.File("rule.err")), "");
}

}  // namespace
}  // namespace e2e
