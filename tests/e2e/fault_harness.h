// Pieces shared by the fault and load tests: the local cloud emulator and
// the rule executable as child processes, a host-side connection to the
// rule, and readings of a process's memory and descriptors from /proc.
#ifndef TESTS_E2E_FAULT_HARNESS_H_
#define TESTS_E2E_FAULT_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "runtime/codec/messages.h"
#include "runtime/codec/writer.h"
#include "tools/host_side/rpc_client.h"

namespace e2e {

// The credentials the emulator accepts and the rule is given.
inline constexpr char kSecretId[] = "AKIDFAULTTEST";
inline constexpr char kSecretKey[] = "fault-test-secret-key";
inline constexpr char kToken[] = "fault-test-session-token";

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A child process (see tools/host_side/child_process.h), standard input from
// /dev/null, standard output and error sent to files. Stopped on destruction: `stop_signal`, then
// SIGKILL if it has not ended after a few seconds.
class ChildProcess {
 public:
  // Fails the calling test (and returns null) when the process cannot start.
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment,
                                             const std::string& stdout_path,
                                             const std::string& stderr_path, int stop_signal);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the process still runs; once it has ended, *how (if given) says how.
  bool Alive(std::string* how = nullptr);
  // Resident memory (VmRSS) in KiB, or -1 once the process has ended.
  long RssKib() const;
  // The highest resident memory so far (VmHWM) in KiB, or -1 once ended.
  long PeakRssKib() const;
  // Number of open file descriptors, or -1 once the process has ended.
  int OpenFds() const;
  // Number of threads, leaving out worker threads on their way out (named
  // runtime::kEndingThreadName: they have ended their work and only wait to
  // be gone from /proc), or -1 once the process has ended.
  int ThreadCount() const;

 private:
  ChildProcess(pid_t pid, int stop_signal) : pid_(pid), stop_signal_(stop_signal) {}
  pid_t pid_;
  int stop_signal_;
  bool reaped_ = false;
  std::string how_;
};

// The cloud emulator (tools/cloud_emulator) on a free port, offering HTTP/1.1
// only, with the test credentials, a record of accepted evaluations and its
// log in `dir`.
class Emulator {
 public:
  // `arguments` are added to the command line ("--bucket", "NAME=STATE", ...).
  // Fails the calling test (and returns null) when the emulator does not start.
  static std::unique_ptr<Emulator> Start(const std::string& dir,
                                         const std::vector<std::string>& arguments);

  int port() const { return port_; }
  std::string root_pem() const { return dir_ + "/state/root.pem"; }
  std::string Log() const { return ReadFile(dir_ + "/emulator.log"); }
  // Waits until the log holds `text`; false after `limit`.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // The recorded evaluation (one JSON line) whose ResultToken is `token`,
  // waiting for it up to `limit`.
  std::optional<std::string> WaitForRecord(
      const std::string& token, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // Number of evaluations recorded so far.
  size_t RecordCount() const;

  // The environment entries that point the rule at this emulator.
  std::vector<std::string> RuleEnvironment() const;

 private:
  Emulator(std::string dir, std::unique_ptr<ChildProcess> process, int port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_;
};

// The text value of `"field": "..."` in one JSON line written by Python's
// json module; empty when absent.
std::string JsonTextField(const std::string& line, const std::string& field);

// The rule executable serving on a free port of 127.0.0.1, with exactly
// `environment` (plus _LAMBDA_SERVER_PORT) and its output in `dir`.
class RuleProcess {
 public:
  // Fails the calling test (and returns null) when the rule does not start
  // listening within a few seconds. A positive `open_file_limit` becomes the
  // process's limit of open descriptors (soft and hard), as
  // `prlimit --nofile=N` would set it, from its start.
  static std::unique_ptr<RuleProcess> Start(const std::string& dir,
                                            const std::vector<std::string>& environment,
                                            int open_file_limit = 0);

  int port() const { return port_; }
  ChildProcess& process() { return *process_; }
  // What the rule printed on standard output / standard error so far.
  std::string Output() const { return ReadFile(stdout_path_); }
  std::string Errors() const { return ReadFile(stderr_path_); }
  // Waits until standard output holds `text` `count` times; false after `limit`.
  bool WaitForOutput(const std::string& text, size_t count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // Waits until standard error holds `text`; false after `limit`.
  bool WaitForErrors(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

  // A host-side connection; reads on it give up after `read_limit` so that a
  // rule that stops answering fails the test instead of hanging it.
  std::unique_ptr<runtime::RpcClient> Connect(
      std::chrono::seconds read_limit = std::chrono::seconds(30)) const;
  // A plain socket to the rule with the same read limit.
  int ConnectRaw(std::chrono::seconds read_limit = std::chrono::seconds(10)) const;

 private:
  RuleProcess(std::unique_ptr<ChildProcess> process, int port, std::string stdout_path,
              std::string stderr_path)
      : process_(std::move(process)),
        port_(port),
        stdout_path_(std::move(stdout_path)),
        stderr_path_(std::move(stderr_path)) {}
  std::unique_ptr<ChildProcess> process_;
  int port_;
  std::string stdout_path_;
  std::string stderr_path_;
};

// The emulator and the rule pointed at it, sharing one temporary directory.
// Members end in reverse order: the rule first, the directory last.
struct Stage {
  TempDir dir;
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<RuleProcess> rule;
};

// Starts the emulator with `emulator_arguments`, then the rule with the
// emulator's environment and `extra_environment` (and `open_file_limit`, as
// RuleProcess::Start takes it). A part that does not start is left null
// after failing the calling test.
std::unique_ptr<Stage> StartStage(const std::vector<std::string>& emulator_arguments,
                                  const std::vector<std::string>& extra_environment = {},
                                  int open_file_limit = 0);

// Pings on `client` and expects a whole, matching answer.
void ExpectPingAnswered(runtime::RpcClient* client);

// Sends a Ping with sequence number `seq`, encoded by `host` (the writer that
// has written everything sent on the connection so far, so it knows which
// types the connection has seen defined), through `host_side`, and expects
// its whole answer: for a raw stream that the rule went on reading after an
// error.
void ExpectRawPingAnswered(runtime::WireWriter* host, runtime::RpcClient* host_side, uint64_t seq);

// Invokes the rule on `client` with `payload` (and the host-given
// `environment`) and expects the null payload: the invocation completed,
// whatever the decision and the report's outcome.
void ExpectInvokeServed(runtime::RpcClient* client, const std::string& payload,
                        const std::string& environment = "");

// What the rule prints for an accepted report, given the emulator's record
// of the evaluation: {"Response":{"RequestId":"<the id Config answered>"}}.
std::string AcceptedLine(const std::string& record);

// A rule-evaluation event for `bucket` in ap-guangzhou with result `token`.
std::string EventJson(const std::string& bucket, const std::string& token);

// An InvokeRequest as the host sends it: request id, a deadline a minute
// ahead, metadata; `environment` is the JSON object of variables the host
// hands over with the invocation (empty: none).
runtime::InvokeRequest Invocation(const std::string& payload, const std::string& environment = "");

// The bytes of a host's Invoke whose value message (the last) announces a
// payload of `payload_bytes` but carries only `sent_bytes` of them: its
// header and definitions whole, then the value cut short.
std::string InvokeCutShort(size_t payload_bytes, size_t sent_bytes);

// Writes all of `bytes` to the socket `fd`; false when the peer is gone.
using common::SendAll;

// Waits until every byte written to the loopback socket `fd` has been read by
// the process at its other end (its send queue and the peer's receive queue,
// as /proc/net/tcp shows them, are empty); false after `limit`.
bool WaitUntilPeerHasRead(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the process at the other end of the loopback socket `fd` has
// shut its side down or closed it (its socket has left the established
// state, as /proc/net/tcp shows it), even while unread bytes wait on either
// side; false after `limit`.
bool WaitUntilPeerShutsDown(int fd, std::chrono::milliseconds limit);

// Appends what arrives on `fd` to `out` until the peer ends the connection
// (an orderly end or a reset): true then; false when a read fails otherwise,
// for example when the socket's receive time limit runs out first.
bool ReadToEnd(int fd, std::string* out);

// What the rule printed after the event line of the invocation whose event
// carries `token`, up to the next event line: the report's outcome.
std::string OutcomeOf(const std::string& output, const std::string& token);

// Occurrences of `text` in `haystack`.
size_t CountOf(const std::string& haystack, const std::string& text);

// A port on 127.0.0.1 that nothing listens on (bound a moment ago, then
// closed).
int ClosedPort();

}  // namespace e2e

#endif  // TESTS_E2E_FAULT_HARNESS_H_
