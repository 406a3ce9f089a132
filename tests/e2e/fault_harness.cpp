/*
 * Starts the cloud emulator and the rule executable as child processes and lets tests talk to
 * them, watch them and cut their connections short. The emulator comes first, because its port and
 * root certificate go into the rule's environment. Both write their output to files in one
 * directory, and waiting is done by polling those files, /proc or the child's state. A failed
 * start is recorded as a gtest failure and shows as a null pointer, so callers check before going
 * on.
 */
#include "tests/e2e/fault_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/rpc/tcp.h"
#include "runtime/rpc/worker_threads.h"
#include "tools/host_side/child_process.h"
#include "tools/host_side/request.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Polls `done` every 20 ms until it holds or `limit` passes.
template <class Predicate>
bool PollUntil(milliseconds limit, Predicate done) {
  // `done` is tried before the clock is looked at, so it runs at least once even with a limit of
  // zero.
  const auto give_up = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Once this time has passed without data a blocking read fails with EAGAIN, so a silent peer
// cannot hang a test. Zero would mean no limit.
void SetReadLimit(int fd, std::chrono::seconds limit) {
  timeval value{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X in place with a unique ending, so it needs a writable string, which
  // afterwards holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "rule-fault-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload that takes an error code reports failure there instead of throwing, which a
  // destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty text, so pollers may ask for one that its writer has
// not created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// `stop_signal` is not used here but kept for the destructor, which sends it first. Null means the
// child could not be started.
std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  const std::string& stdout_path,
                                                  const std::string& stderr_path, int stop_signal) {
  host::ChildOptions options;
  options.argv = argv;
  options.environment = environment;
  options.stdin_path = "/dev/null";
  options.stdout_path = stdout_path;
  options.stderr_path = stderr_path;
  common::Result<pid_t> pid = host::StartChild(options);
  if (!pid.ok()) {
    ADD_FAILURE() << pid.status().message();
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(*pid, stop_signal));
}

// Gives the child ten seconds to end on its own signal before SIGKILL. Either way it is reaped, by
// Alive() or by the blocking waitpid, so no zombie outlives the object.
ChildProcess::~ChildProcess() {
  if (!Alive()) return;
  ::kill(pid_, stop_signal_);
  if (!PollUntil(std::chrono::seconds(10), [this] { return !Alive(); })) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// WNOHANG makes waitpid return 0 at once while the child runs. An ended child can be collected
// only once, so its outcome is kept in reaped_ and how_ for later calls. `how` is written only
// when the child has ended.
bool ChildProcess::Alive(std::string* how) {
  if (!reaped_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped_ = true;
    how_ = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                             : "was killed by signal " + std::to_string(WTERMSIG(status));
  }
  if (how != nullptr) *how = how_;
  return false;
}

namespace {

// A "Name:   123 kB" line of /proc/PID/status, in KiB; -1 when absent.
long StatusKib(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a name from matching a longer one that starts with it.
  const std::string key = name + ":";
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks before the number and stops at " kB".
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

long ChildProcess::RssKib() const { return StatusKib(pid_, "VmRSS"); }

// VmHWM is the highest resident size so far, so unlike VmRSS it does not fall when memory is given
// back.
long ChildProcess::PeakRssKib() const { return StatusKib(pid_, "VmHWM"); }

int ChildProcess::ThreadCount() const {
  // Linux lists one directory per thread here, named by thread id, with the thread's name in
  // `comm`.
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string name = ReadFile(tasks + "/" + entry->d_name + "/comm");
    // A thread gone between the listing and the read has no name to read.
    if (name.empty()) continue;
    // The kernel ends the name with a newline, hence the one added here. Threads bearing the
    // ending name are left out of the count.
    if (name != std::string(runtime::kEndingThreadName) + "\n") ++count;
  }
  ::closedir(dir);
  return count;
}

// Counts the entries of the child's fd directory except "." and "..". The descriptor opendir uses
// belongs to the test process, so it does not add to the count.
int ChildProcess::OpenFds() const {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

std::unique_ptr<Emulator> Emulator::Start(const std::string& dir,
                                          const std::vector<std::string>& arguments) {
  const std::string port_file = dir + "/port";
  const std::string program =
      std::string(RULE_SOURCE_DIR) + "/tools/cloud_emulator/cloud_emulator.py";
  // Port 0 leaves the choice to the system; the port actually taken is read back from the port
  // file.
  std::vector<std::string> argv = {RULE_PYTHON, program, "--port", "0", "--port-file", port_file,
                                   "--state-dir", dir + "/state", "--record",
                                   dir + "/records.jsonl", "--secret-id", kSecretId, "--secret-key",
                                   kSecretKey, "--token", kToken,
                                   // The expected failure texts and "client gave up" lines
                                   // are those of HTTP/1.1 connections.
                                   "--no-http2"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto process = ChildProcess::Spawn(argv, host::OwnEnvironment(), dir + "/emulator.log",
                                     dir + "/emulator.log.err", SIGINT);
  if (!process) return nullptr;
  std::string how;
  bool ready = PollUntil(std::chrono::seconds(30), [&] {
    // An emulator that has died also ends the wait, rather than using up all 30 seconds, so Alive
    // is asked again below to tell the two cases apart.
    return !process->Alive(&how) || std::filesystem::exists(port_file);
  });
  if (!ready || !process->Alive(&how)) {
    ADD_FAILURE() << "the emulator did not start (" << how << "):\n"
                  << ReadFile(dir + "/emulator.log") << ReadFile(dir + "/emulator.log.err");
    return nullptr;
  }
  int port = std::atoi(ReadFile(port_file).c_str());
  return std::unique_ptr<Emulator>(new Emulator(dir, std::move(process), port));
}

bool Emulator::WaitForLog(const std::string& text, milliseconds limit) const {
  return PollUntil(limit, [&] { return Log().find(text) != std::string::npos; });
}

// Reads the whole records file anew at each poll and returns the first line whose ResultToken
// equals `token`, or nothing once the limit has passed.
std::optional<std::string> Emulator::WaitForRecord(const std::string& token,
                                                   milliseconds limit) const {
  std::optional<std::string> found;
  PollUntil(limit, [&] {
    std::istringstream records(ReadFile(dir_ + "/records.jsonl"));
    for (std::string line; std::getline(records, line);) {
      if (JsonTextField(line, "ResultToken") == token) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Each record is one line, so a last line still lacking its newline is not counted.
size_t Emulator::RecordCount() const { return CountOf(ReadFile(dir_ + "/records.jsonl"), "\n"); }

// Points the rule's HTTPS traffic at the emulator as its proxy, names the root certificate to
// trust, and hands over the same credentials the emulator was started with.
std::vector<std::string> Emulator::RuleEnvironment() const {
  return {"HTTPS_PROXY=http://127.0.0.1:" + std::to_string(port_), "SSL_CERT_FILE=" + root_pem(),
          std::string("TENCENTCLOUD_SECRETID=") + kSecretId,
          std::string("TENCENTCLOUD_SECRETKEY=") + kSecretKey,
          std::string("TENCENTCLOUD_SESSIONTOKEN=") + kToken};
}

// Finds the field by its text, with one space after the colon, and takes what follows up to the
// next quote. Nothing is unescaped, so it suits only values without quotes or backslashes. From
// {"RequestId": "ab-1"} the field RequestId gives ab-1; an absent field gives "".
std::string JsonTextField(const std::string& line, const std::string& field) {
  const std::string key = "\"" + field + "\": \"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find('"', at) - at);
}

std::unique_ptr<RuleProcess> RuleProcess::Start(const std::string& dir,
                                                const std::vector<std::string>& environment,
                                                int open_file_limit) {
  // The rule learns its port from its environment, so the port has to be settled before the
  // process exists.
  const int port = ClosedPort();
  std::vector<std::string> env = environment;
  env.push_back("_LAMBDA_SERVER_PORT=" + std::to_string(port));
  const std::string out = dir + "/rule.out";
  const std::string err = dir + "/rule.err";
  auto process = ChildProcess::Spawn({RULE_EXECUTABLE}, env, out, err, SIGTERM);
  if (!process) return nullptr;
  if (open_file_limit > 0) {
    // posix_spawn returns once the child runs the executable; it has opened
    // nothing of its own yet but its standard streams.
    const rlimit limit{static_cast<rlim_t>(open_file_limit), static_cast<rlim_t>(open_file_limit)};
    // The soft and hard limits are set alike, so an unprivileged process cannot raise its own
    // again. A limit of 0 or less skips this and leaves the inherited one.
    if (::prlimit(process->pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) {
      ADD_FAILURE() << "prlimit: " << std::strerror(errno);
      return nullptr;
    }
  }
  std::string how;
  // Only a successful connection proves that the rule listens, so it sees at least one connection
  // that closes without a call. A dead process ends the wait too and is told apart below.
  bool listening = PollUntil(std::chrono::seconds(10), [&] {
    if (!process->Alive(&how)) return true;
    common::Result<int> fd = runtime::ConnectTcp("127.0.0.1", port);
    if (!fd.ok()) return false;
    ::close(*fd);
    return true;
  });
  if (!listening || !process->Alive(&how)) {
    ADD_FAILURE() << "the rule did not start listening (" << how << "):\n" << ReadFile(err);
    return nullptr;
  }
  return std::unique_ptr<RuleProcess>(new RuleProcess(std::move(process), port, out, err));
}

// Succeeds once `text` occurs at least `count` times, so further occurrences do no harm.
bool RuleProcess::WaitForOutput(const std::string& text, size_t count, milliseconds limit) const {
  return PollUntil(limit, [&] { return CountOf(Output(), text) >= count; });
}

bool RuleProcess::WaitForErrors(const std::string& text, milliseconds limit) const {
  return PollUntil(limit, [&] { return Errors().find(text) != std::string::npos; });
}

std::unique_ptr<runtime::RpcClient> RuleProcess::Connect(std::chrono::seconds read_limit) const {
  auto client = runtime::RpcClient::Connect("127.0.0.1", port_);
  if (!client.ok()) {
    ADD_FAILURE() << "connecting to the rule: " << client.status().message();
    return nullptr;
  }
  SetReadLimit((*client)->fd(), read_limit);
  // A unique_ptr cannot be copied, so it is moved out of the Result.
  return std::move(client).value();
}

// Hands out the bare descriptor, -1 on failure; closing it, or passing it on to an owner, is up to
// the caller.
int RuleProcess::ConnectRaw(std::chrono::seconds read_limit) const {
  common::Result<int> fd = runtime::ConnectTcp("127.0.0.1", port_);
  if (!fd.ok()) {
    ADD_FAILURE() << "connecting to the rule: " << fd.status().message();
    return -1;
  }
  SetReadLimit(*fd, read_limit);
  return *fd;
}

// The stage is never null, but its parts may be: without an emulator the rule is not started at
// all, so checking `rule` covers both.
std::unique_ptr<Stage> StartStage(const std::vector<std::string>& emulator_arguments,
                                  const std::vector<std::string>& extra_environment,
                                  int open_file_limit) {
  auto stage = std::make_unique<Stage>();
  stage->emulator = Emulator::Start(stage->dir.path(), emulator_arguments);
  if (!stage->emulator) return stage;
  std::vector<std::string> environment = stage->emulator->RuleEnvironment();
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  stage->rule = RuleProcess::Start(stage->dir.path(), environment, open_file_limit);
  return stage;
}

void ExpectPingAnswered(runtime::RpcClient* client) {
  runtime::PingResponse pong;
  common::Status status = client->Call("Function.Ping", runtime::PingRequest{}, &pong);
  EXPECT_TRUE(status.ok()) << status.message();
}

// For connections whose calls are written by hand. Type definitions go out once per stream, so
// `host` must be the writer that produced the earlier bytes on this connection; `host_side` only
// sends them and decodes the reply, which must carry the same `seq`.
void ExpectRawPingAnswered(runtime::WireWriter* host, runtime::RpcClient* host_side, uint64_t seq) {
  std::string ping;
  host->Append(runtime::Request{"Function.Ping", seq}, &ping);
  host->Append(runtime::PingRequest{}, &ping);
  ASSERT_TRUE(host_side->SendRaw(ping).ok());
  runtime::Response header;
  common::Status status = host_side->ReceiveHeader(&header);
  ASSERT_TRUE(status.ok()) << "the Ping got no answer: " << status.message();
  EXPECT_EQ(header.Seq, seq);
  EXPECT_EQ(header.Error, "");
  runtime::PingResponse pong;
  EXPECT_TRUE(host_side->ReceiveReply(&pong).ok());
}

void ExpectInvokeServed(runtime::RpcClient* client, const std::string& payload,
                        const std::string& environment) {
  runtime::InvokeResponse reply;
  common::Status status = client->Call("Function.Invoke", Invocation(payload, environment), &reply);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(reply.Payload, "null");
  // gtest evaluates the streamed message only when the check fails, so Error is read only when it
  // holds a value.
  EXPECT_FALSE(reply.Error.has_value()) << reply.Error->Type << ": " << reply.Error->Message;
}

// Builds the line from the record's own request id: a record with RequestId "r1" gives
// {"Response":{"RequestId":"r1"}}.
std::string AcceptedLine(const std::string& record) {
  return "{\"Response\":{\"RequestId\":\"" + JsonTextField(record, "RequestId") + "\"}}";
}

// Both arguments are pasted in as they are, so they must not need JSON escaping. The bucket serves
// as resource id and name alike.
std::string EventJson(const std::string& bucket, const std::string& token) {
  return R"({"InvokingEvent":{"TriggerType":"ScheduledNotification","ConfigurationItem":{)"
         R"("AccountId":100000000001,"Region":"ap-guangzhou","ResourceType":"QCS::COS::Bucket",)"
         R"("ResourceId":")" +
         bucket + R"(","ResourceName":")" + bucket +
         R"(","Tags":[]}},"RuleParameters":{},"ResultToken":")" + token +
         R"(","OrderingTimestamp":1700000200})";
}

runtime::InvokeRequest Invocation(const std::string& payload, const std::string& environment) {
  // Shared by all callers and atomic, so every request in the test process gets its own id, even
  // from several threads.
  static std::atomic<int> number{0};
  runtime::InvokeRequest request =
      runtime::LocalInvokeRequest(payload, "fault-test-" + std::to_string(++number));
  request.Environment = environment;
  return request;
}

// Encodes the complete call first, so its lengths announce the full payload, then drops the tail.
// With 1000 and 100 the last 900 bytes are missing and the reader is left waiting for them.
// `sent_bytes` must not exceed `payload_bytes`.
std::string InvokeCutShort(size_t payload_bytes, size_t sent_bytes) {
  runtime::WireWriter host(std::make_shared<runtime::TypeRegistry>());
  std::string bytes;
  host.Append(runtime::Request{"Function.Invoke", 1}, &bytes);
  host.Append(Invocation(std::string(payload_bytes, 'x')), &bytes);
  bytes.resize(bytes.size() - (payload_bytes - sent_bytes));
  return bytes;
}

namespace {

// The connection state of /proc/net/tcp for an established connection.
constexpr unsigned long kTcpEstablished = 1;

// Queue lengths and state of the IPv4 TCP socket bound to 127.0.0.1:`local`
// and connected to 127.0.0.1:`remote`, from /proc/net/tcp; false when absent.
bool TcpQueues(int local, int remote, unsigned long* tx, unsigned long* rx,
               unsigned long* state_code = nullptr) {
  char wanted_local[32];
  char wanted_remote[32];
  std::snprintf(wanted_local, sizeof wanted_local, "0100007F:%04X", local);
  std::snprintf(wanted_remote, sizeof wanted_remote, "0100007F:%04X", remote);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    // The fifth column is "tx:rx" in hex, so 00000000:00000010 means nothing left to send and 16
    // bytes waiting to be read.
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address != wanted_local || remote_address != wanted_remote) continue;
    size_t colon = queues.find(':');
    *tx = std::strtoul(queues.substr(0, colon).c_str(), nullptr, 16);
    *rx = std::strtoul(queues.substr(colon + 1).c_str(), nullptr, 16);
    if (state_code != nullptr) *state_code = std::strtoul(state.c_str(), nullptr, 16);
    return true;
  }
  return false;
}

int PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The local and the remote port of connected socket `fd`.
bool SocketPorts(int fd, int* mine, int* peer) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
  // getsockname has overwritten the size with the length it stored, so it is set again for the
  // second call.
  size = sizeof remote;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0) return false;
  *mine = PortOf(local);
  *peer = PortOf(remote);
  return true;
}

}  // namespace

// Both ends are on this machine, so both sockets are in the table. An empty send queue here means
// the peer's kernel has the bytes, and an empty receive queue there means its process took them;
// bytes still on the way would pass the second check alone.
bool WaitUntilPeerHasRead(int fd, milliseconds limit) {
  int mine, peer;
  if (!SocketPorts(fd, &mine, &peer)) return false;
  return PollUntil(limit, [&] {
    unsigned long my_tx = 0, my_rx = 0, peer_tx = 0, peer_rx = 0;
    return TcpQueues(mine, peer, &my_tx, &my_rx) && TcpQueues(peer, mine, &peer_tx, &peer_rx) &&
           my_tx == 0 && peer_rx == 0;
  });
}

// Appends as it goes, so what came before a failure stays in `out`. Running into the read limit
// gives false.
bool ReadToEnd(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;  // a reset also ends it
    out->append(buffer, static_cast<size_t>(n));
  }
}

// Looks up the peer's own socket, hence the swapped ports, and reads nothing from `fd`, so unread
// replies stay unread. This side must not shut down first, since that also moves the peer's socket
// out of the established state.
bool WaitUntilPeerShutsDown(int fd, milliseconds limit) {
  int mine, peer;
  if (!SocketPorts(fd, &mine, &peer)) return false;
  return PollUntil(limit, [&] {
    unsigned long tx = 0, rx = 0, state = kTcpEstablished;
    // A socket gone from the table has been closed and its bytes sent.
    return !TcpQueues(peer, mine, &tx, &rx, &state) || state != kTcpEstablished;
  });
}

// Returns what the rule printed after the event line carrying `token`, up to the next event line.
// With event a, "x", event b, "y", token b gives "y" and its newline. An unknown token gives "".
std::string OutcomeOf(const std::string& output, const std::string& token) {
  // Every event line of the rule starts so; a peer's text that imitates one
  // (as the hostile reply tests send) does not.
  static const std::string kEventLine = "SCF:ReceiveMessage:Event: {\"InvokingEvent\"";
  // Unlike in JsonTextField there is no space after the colon, because EventJson writes none.
  const std::string marker = "\"ResultToken\":\"" + token + "\"";
  for (size_t at = output.find(kEventLine); at != std::string::npos;) {
    size_t next = output.find(kEventLine, at + kEventLine.size());
    std::string entry = output.substr(at, next == std::string::npos ? next : next - at);
    size_t line_end = entry.find('\n');
    if (line_end != std::string::npos &&
        entry.substr(0, line_end).find(marker) != std::string::npos) {
      return entry.substr(line_end + 1);
    }
    at = next;
  }
  return "";
}

// Counts without overlap, so "aa" occurs twice in "aaaa". `text` must not be empty, because the
// search moves on by its length.
size_t CountOf(const std::string& haystack, const std::string& text) {
  size_t count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

// Port 0 makes the system pick a free port, which is read before the listener goes out of scope.
// Returns 0 if listening failed.
int ClosedPort() {
  auto listener = runtime::Listener::Listen("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.status().message();
  return listener.ok() ? (*listener)->port() : 0;
}

}  // namespace e2e
