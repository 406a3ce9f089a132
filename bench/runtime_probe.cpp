// runtime_probe: measures a function executable from the function host's
// side, for bench/runtime_figures, which prints the figures as a table.
//
//   runtime_probe start  --exe PATH [--runs N]
//   runtime_probe pings  --exe PATH [--seconds S]
//   runtime_probe invoke --exe PATH --event FILE [--env NAME=VALUE]... [--repeat N]
//   runtime_probe cold   --exe PATH --event FILE [--env NAME=VALUE]... [--runs N]
//   runtime_probe spawn  --exe PATH [--runs N]
//   runtime_probe capture-ping --exe PATH --out PREFIX
//
// start:  N times (default 20, after one untimed run that warms the page
//         cache): starts the executable, connects as soon as it listens and
//         times process start (the spawn) to the first Ping reply; reads the
//         idle process's VmHWM once it has answered.
// pings:  Ping round trips, one at a time on one connection, for S seconds
//         (default 2) in five rounds; the median round's rate.
// invoke: one Invoke with the event, then N-1 more (default 10 in all);
//         VmHWM and VmRSS after the first and after the last, the first's
//         duration, the later ones' median and the CPU time per later one
//         (summed over the process's threads alive at both ends; the
//         function keeps its threads). Every reply must carry the payload
//         "null". --smaps FILE: copies the process's /proc/PID/smaps there
//         at the end, to see where its memory went.
// cold:   N times (default 20, after one untimed run): starts the executable,
//         connects as soon as it listens and sends the Invoke at once; times
//         process start to the Invoke reply (the first invocation of a fresh
//         process: libraries initialised, trusted roots read, connections
//         opened), and reads VmHWM after it. With --env RULE_TRACE=1, writes
//         "trace <CLOCK_MONOTONIC us> spawn" to standard error at each spawn,
//         to line up with the function's own trace lines.
// spawn:  N times (default 20, after one untimed run): starts the executable
//         with no arguments and waits for it to end; the time from the spawn
//         to its end (the start-up cost of a process that does nothing).
// capture-ping: the bytes of the first Ping on a fresh connection, as sent
//         and as answered by the executable: PREFIX.request, PREFIX.reply.
//
// The executable starts with a clean environment: FUNCTION_NAME,
// FUNCTION_MEMORY_SIZE, FUNCTION_VERSION, the --env entries and
// _LAMBDA_SERVER_PORT.
//
// Prints one "name value" line per figure (times in ms, memory in kB);
// exits 1 with a message on standard error when a measurement fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"
#include "runtime/codec/messages.h"
#include "runtime/codec/type_registry.h"
#include "runtime/rpc/tcp.h"
#include "tools/host_side/child_process.h"
#include "tools/host_side/request.h"
#include "tools/host_side/rpc_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options {
  std::string command;
  std::string executable;
  std::string event_file;
  std::vector<std::string> environment;
  int runs = 20;
  double seconds = 2.0;
  int repeat = 10;
  std::string out_prefix;
  std::string smaps_file;
};

// A running function executable on a port of its own, started with a clean
// environment. Its standard output goes to /dev/null (the rule's log lines
// are not measured); its standard error stays ours, so that start-up
// failures show. Ended (SIGTERM) and reaped when dropped.
class Function {
 public:
  static common::Result<std::unique_ptr<Function>> Start(const Options& options) {
    common::Result<std::unique_ptr<runtime::Listener>> probe =
        runtime::Listener::Listen("127.0.0.1:0");
    if (!probe.ok()) return probe.status();
    int port = (*probe)->port();
    probe->reset();  // free again for the function to take

    // A clean environment, as the function host gives: the metadata, the
    // extra entries (which may override it) and the port. Nothing of this
    // machine's own (such as SSL_CERT_DIR) leaks into the figures.
    host::ChildOptions child;
    child.argv = {options.executable};
    child.environment = host::FunctionEnvironment({}, options.environment, port);
    child.stdout_path = "/dev/null";
    auto started = Clock::now();
    common::Result<pid_t> pid = host::StartChild(child);
    if (!pid.ok()) return pid.status();
    auto spawned = Clock::now();
    return std::unique_ptr<Function>(new Function(*pid, port, started, spawned));
  }

  ~Function() {
    if (pid_ <= 0) return;  // already reaped
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Connects as soon as the function listens: sleeps only 50 us between
  // tries, so that the wait adds little to the time measured. Gives up
  // after 10 s or when the process ends.
  common::Result<std::unique_ptr<runtime::RpcClient>> Connect() {
    auto give_up = started_ + std::chrono::seconds(10);
    for (;;) {
      common::Result<int> fd = runtime::ConnectTcp("127.0.0.1", port_);
      if (fd.ok()) {
        return std::make_unique<runtime::RpcClient>(*fd, std::make_shared<runtime::TypeRegistry>());
      }
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return common::Status::Error("the function ended before it listened");
      }
      if (Clock::now() > give_up) return common::Status::Error("the function did not listen");
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  // "VmHWM" or "VmRSS" of /proc/PID/status, in kB; -1 when unreadable.
  long StatusKilobytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
  }

  // CPU time the process's live threads have used, from their schedstat
  // (nanosecond resolution; threads that have ended no longer count).
  double ThreadCpuMilliseconds() const {
    double total_ns = 0;
    std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream schedstat(entry.path() / "schedstat");
      double ns = 0;
      if (schedstat >> ns) total_ns += ns;
    }
    return total_ns / 1e6;
  }

  Clock::time_point started() const { return started_; }
  pid_t pid() const { return pid_; }
  Clock::time_point spawned() const { return spawned_; }

 private:
  Function(pid_t pid, int port, Clock::time_point started, Clock::time_point spawned)
      : pid_(pid), port_(port), started_(started), spawned_(spawned) {}

  pid_t pid_;
  int port_;
  Clock::time_point started_;
  Clock::time_point spawned_;
};

common::Status Ping(runtime::RpcClient* client) {
  runtime::PingResponse pong;
  return client->Call("Function.Ping", runtime::PingRequest{}, &pong);
}

void Print(const char* name, double value) { std::printf("%s %.3f\n", name, value); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "runtime_probe: %s\n", message.c_str());
  return 1;
}

// Median, min and max of `values` as "<name>_median_ms" etc.
void PrintSpread(const std::string& name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  Print((name + "_median_ms").c_str(), median);
  Print((name + "_min_ms").c_str(), values.front());
  Print((name + "_max_ms").c_str(), values.back());
}

int MeasureStart(const Options& options) {
  std::vector<double> spawn_times, listen_times, reply_times;
  std::vector<long> peaks;
  for (int run = 0; run <= options.runs; ++run) {
    auto function = Function::Start(options);
    if (!function.ok()) return Fail(function.status().message());
    auto client = (*function)->Connect();
    if (!client.ok()) return Fail(client.status().message());
    auto connected = Clock::now();
    if (common::Status s = Ping(client->get()); !s.ok()) return Fail("Ping: " + s.message());
    auto answered = Clock::now();
    if (run == 0) continue;  // warms the page cache and the probe's own tables
    Clock::time_point started = (*function)->started();
    spawn_times.push_back(MillisecondsBetween(started, (*function)->spawned()));
    listen_times.push_back(MillisecondsBetween(started, connected));
    reply_times.push_back(MillisecondsBetween(started, answered));
    peaks.push_back((*function)->StatusKilobytes("VmHWM"));
  }
  std::sort(peaks.begin(), peaks.end());
  Print("start_runs", static_cast<double>(reply_times.size()));
  PrintSpread("start", reply_times);
  PrintSpread("start_spawn", spawn_times);
  PrintSpread("start_connect", listen_times);
  Print("idle_hwm_kb", static_cast<double>(peaks[peaks.size() / 2]));
  Print("idle_hwm_max_kb", static_cast<double>(peaks.back()));
  return 0;
}

int MeasurePings(const Options& options) {
  auto function = Function::Start(options);
  if (!function.ok()) return Fail(function.status().message());
  auto client = (*function)->Connect();
  if (!client.ok()) return Fail(client.status().message());
  if (common::Status s = Ping(client->get()); !s.ok()) return Fail("Ping: " + s.message());
  // Rounds of a fifth of the time each: the median round is the figure, so
  // that a burst of other work on the machine does not decide it.
  constexpr int kRounds = 5;
  std::vector<double> rates;
  long total = 0;
  for (int round = 0; round < kRounds; ++round) {
    long count = 0;
    auto begin = Clock::now();
    auto end = begin + std::chrono::duration<double>(options.seconds / kRounds);
    Clock::time_point now;
    do {
      if (common::Status s = Ping(client->get()); !s.ok()) return Fail("Ping: " + s.message());
      ++count;
      now = Clock::now();
    } while (now < end);
    rates.push_back(count / (MillisecondsBetween(begin, now) / 1000));
    total += count;
  }
  std::sort(rates.begin(), rates.end());
  Print("pings", static_cast<double>(total));
  Print("pings_per_second", rates[kRounds / 2]);
  Print("pings_per_second_best", rates.back());
  return 0;
}

common::Status InvokeOnce(runtime::RpcClient* client, const std::string& payload, int number) {
  runtime::InvokeRequest request =
      runtime::LocalInvokeRequest(payload, "runtime-probe-" + std::to_string(number));
  runtime::InvokeResponse reply;
  if (common::Status s = client->Call("Function.Invoke", request, &reply); !s.ok()) return s;
  if (reply.Error)
    return common::Status::Error("the reply carries an error: " + reply.Error->Message);
  if (reply.Payload != "null")
    return common::Status::Error("the reply payload is " + reply.Payload);
  return {};
}

int MeasureInvoke(const Options& options) {
  std::ifstream file(options.event_file, std::ios::binary);
  if (!file) return Fail("cannot read " + options.event_file);
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string payload = contents.str();

  auto function = Function::Start(options);
  if (!function.ok()) return Fail(function.status().message());
  auto client = (*function)->Connect();
  if (!client.ok()) return Fail(client.status().message());
  if (common::Status s = Ping(client->get()); !s.ok()) return Fail("Ping: " + s.message());
  auto begin = Clock::now();
  if (common::Status s = InvokeOnce(client->get(), payload, 1); !s.ok()) {
    return Fail("Invoke: " + s.message());
  }
  Print("invoke_first_ms", MillisecondsBetween(begin, Clock::now()));
  Print("invoke_hwm_kb", static_cast<double>((*function)->StatusKilobytes("VmHWM")));
  Print("invoke_rss_kb", static_cast<double>((*function)->StatusKilobytes("VmRSS")));
  std::vector<double> later;
  const double cpu_before = (*function)->ThreadCpuMilliseconds();
  for (int i = 2; i <= options.repeat; ++i) {
    auto start = Clock::now();
    if (common::Status s = InvokeOnce(client->get(), payload, i); !s.ok()) {
      return Fail("Invoke: " + s.message());
    }
    later.push_back(MillisecondsBetween(start, Clock::now()));
  }
  if (!later.empty()) {
    std::sort(later.begin(), later.end());
    Print("invoke_repeat", static_cast<double>(options.repeat));
    Print("invoke_later_median_ms", later[later.size() / 2]);
    Print("invoke_later_cpu_ms",
          ((*function)->ThreadCpuMilliseconds() - cpu_before) / static_cast<double>(later.size()));
    Print("invoke_repeat_hwm_kb", static_cast<double>((*function)->StatusKilobytes("VmHWM")));
    Print("invoke_repeat_rss_kb", static_cast<double>((*function)->StatusKilobytes("VmRSS")));
  }
  if (!options.smaps_file.empty()) {
    std::ifstream smaps("/proc/" + std::to_string((*function)->pid()) + "/smaps");
    std::ofstream(options.smaps_file) << smaps.rdbuf();
  }
  return 0;
}

std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  *ok = static_cast<bool>(file);
  return contents.str();
}

int MeasureCold(const Options& options) {
  bool ok = false;
  std::string payload = ReadWholeFile(options.event_file, &ok);
  if (!ok) return Fail("cannot read " + options.event_file);
  std::vector<double> times;
  std::vector<long> peaks;
  const bool traced = std::find(options.environment.begin(), options.environment.end(),
                                "RULE_TRACE=1") != options.environment.end();
  for (int run = 0; run <= options.runs; ++run) {
    auto function = Function::Start(options);
    if (!function.ok()) return Fail(function.status().message());
    if (traced) {
      // The function's trace lines carry CLOCK_MONOTONIC times; so does this.
      std::fprintf(stderr, "trace %lld spawn\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              (*function)->started().time_since_epoch())
                                              .count()));
    }
    auto client = (*function)->Connect();
    if (!client.ok()) return Fail(client.status().message());
    if (common::Status s = InvokeOnce(client->get(), payload, run); !s.ok()) {
      return Fail("Invoke: " + s.message());
    }
    auto answered = Clock::now();
    if (run == 0) continue;  // warms the page cache
    times.push_back(MillisecondsBetween((*function)->started(), answered));
    peaks.push_back((*function)->StatusKilobytes("VmHWM"));
  }
  std::sort(peaks.begin(), peaks.end());
  PrintSpread("cold_invoke", times);
  Print("cold_invoke_hwm_kb", static_cast<double>(peaks[peaks.size() / 2]));
  return 0;
}

int MeasureSpawn(const Options& options) {
  std::vector<double> times;
  for (int run = 0; run <= options.runs; ++run) {
    std::string program = options.executable;
    char* argv[] = {program.data(), nullptr};
    char* envp[] = {nullptr};
    auto started = Clock::now();
    pid_t pid;
    int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp);
    if (error != 0) return Fail("cannot start " + program + ": " + std::strerror(error));
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(program + " failed");
    if (run > 0) times.push_back(MillisecondsBetween(started, ended));
  }
  PrintSpread("spawn", times);
  return 0;
}

// Copies what arrives on `from` to `to` and into `record` until `from` has
// nothing more for 200 ms (or ends).
bool Relay(int from, int to, std::string* record) {
  char buffer[4096];
  for (;;) {
    pollfd ready{from, POLLIN, 0};
    if (::poll(&ready, 1, record->empty() ? 10000 : 200) <= 0) return !record->empty();
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return !record->empty();
    record->append(buffer, static_cast<size_t>(n));
    if (::write(to, buffer, static_cast<size_t>(n)) != n) return false;
  }
}

int CapturePing(const Options& options) {
  auto function = Function::Start(options);
  if (!function.ok()) return Fail(function.status().message());
  auto client = (*function)->Connect();
  if (!client.ok()) return Fail(client.status().message());
  // The probe's client writes into one end of a socket pair; the bytes are
  // passed on to the function and its answer back, and recorded both ways.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Fail("socketpair failed");
  const int function_fd = (*client)->fd();
  std::string request, reply;
  bool relayed = false;
  std::thread relay([&] {
    relayed = Relay(pair[1], function_fd, &request) && Relay(function_fd, pair[1], &reply);
  });
  runtime::RpcClient recording(pair[0], std::make_shared<runtime::TypeRegistry>());
  common::Status pinged = Ping(&recording);
  relay.join();
  if (!pinged.ok()) return Fail("Ping: " + pinged.message());
  if (!relayed) return Fail("nothing was relayed");
  std::ofstream(options.out_prefix + ".request", std::ios::binary) << request;
  std::ofstream(options.out_prefix + ".reply", std::ios::binary) << reply;
  Print("ping_request_bytes", static_cast<double>(request.size()));
  Print("ping_reply_bytes", static_cast<double>(reply.size()));
  return 0;
}

bool ParseNumber(const std::string& text, double low, double high, double* out) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

// Returns an error text, or empty text when the arguments are usable.
std::string ParseArguments(int argc, char** argv, Options* options) {
  if (argc < 2) return "missing command";
  options->command = argv[1];
  static const std::string_view kCommands[] = {"start", "pings", "invoke",
                                               "cold",  "spawn", "capture-ping"};
  if (std::find(std::begin(kCommands), std::end(kCommands), options->command) ==
      std::end(kCommands)) {
    return "unknown command " + options->command;
  }
  for (int i = 2; i < argc; i += 2) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return "missing value after " + flag;
    std::string value = argv[i + 1];
    double number = 0;
    if (flag == "--exe") {
      options->executable = value;
    } else if (flag == "--smaps") {
      options->smaps_file = value;
    } else if (flag == "--out") {
      options->out_prefix = value;
    } else if (flag == "--event") {
      options->event_file = value;
    } else if (flag == "--env" && value.find('=') != std::string::npos && value[0] != '=') {
      options->environment.push_back(value);
    } else if (flag == "--runs" && ParseNumber(value, 1, 10000, &number)) {
      options->runs = static_cast<int>(number);
    } else if (flag == "--seconds" && ParseNumber(value, 0.01, 600, &number)) {
      options->seconds = number;
    } else if (flag == "--repeat" && ParseNumber(value, 1, 10000, &number)) {
      options->repeat = static_cast<int>(number);
    } else {
      return "bad option " + flag + " " + value;
    }
  }
  if (options->executable.empty()) return "missing --exe";
  if ((options->command == "invoke" || options->command == "cold") && options->event_file.empty()) {
    return options->command + " needs --event";
  }
  if (options->command == "capture-ping" && options->out_prefix.empty()) {
    return "capture-ping needs --out";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::string error = ParseArguments(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr,
                 "runtime_probe: %s\n"
                 "usage: runtime_probe start|pings|invoke|cold|spawn|capture-ping --exe PATH\n"
                 "       [--runs N] [--seconds S] [--event FILE] [--env NAME=VALUE]...\n"
                 "       [--repeat N] [--out PREFIX] [--smaps FILE]\n",
                 error.c_str());
    return 2;
  }
  if (options.command == "start") return MeasureStart(options);
  if (options.command == "pings") return MeasurePings(options);
  if (options.command == "cold") return MeasureCold(options);
  if (options.command == "spawn") return MeasureSpawn(options);
  if (options.command == "capture-ping") return CapturePing(options);
  return MeasureInvoke(options);
}
