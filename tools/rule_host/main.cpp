// rule-host: runs the function executable the way the function host does,
// for local runs and demos.
//
//   rule-host invoke --event FILE [--env NAME=VALUE]... [--exe PATH | --port N] [--repeat N]
//   rule-host ping [--exe PATH | --port N]
//
// Without --port it starts the executable (default: bucket-encryption-rule
// beside rule-host) on a free port with the given variables added to its
// environment, waits until it answers Ping, and relays its standard output.
// invoke sends the event file as the payload of N invocations on the same
// process and prints each reply record as one JSON line. Exit status: 0
// when no reply carried an error, 1 when one carried an error or crash
// record, 2 for usage, start-up and protocol failures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/codec/messages.h"
#include "runtime/rpc/tcp.h"
#include "tools/host_side/request.h"
#include "tools/host_side/rpc_client.h"
#include "tools/rule_host/function_process.h"
#include "tools/rule_host/reply_json.h"

namespace rule_host {
namespace {

constexpr int kReplyWasError = 1;
constexpr int kFailure = 2;

const char kUsage[] =
    "usage:\n"
    "  rule-host invoke --event FILE [--env NAME=VALUE]... [--exe PATH | --port N] [--repeat N]\n"
    "  rule-host ping [--exe PATH | --port N]\n";

struct Options {
  std::string command;
  std::string event_file;
  std::vector<std::string> environment;
  std::string executable;
  int port = 0;  // 0: start the executable
  int repeat = 1;
};

int Fail(const std::string& message) {
  std::cerr << "rule-host: " << message << "\n";
  return kFailure;
}

bool ParseCount(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::stoi(text);
  return *out >= low && *out <= high;
}

std::string DefaultExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : "./rule-host";
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
         "/bucket-encryption-rule";
}

// Returns an error text, or empty text when the arguments are usable.
std::string ParseArguments(int argc, char** argv, Options* options) {
  if (argc < 2) return "missing command";
  options->command = argv[1];
  if (options->command != "invoke" && options->command != "ping") {
    return "unknown command \"" + options->command + "\"";
  }
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return "missing value after " + flag;
    std::string value = argv[++i];
    if (flag == "--event" && options->command == "invoke") {
      options->event_file = value;
    } else if (flag == "--env" && options->command == "invoke") {
      if (value.find('=') == std::string::npos || value[0] == '=') {
        return "--env wants NAME=VALUE, got \"" + value + "\"";
      }
      options->environment.push_back(value);
    } else if (flag == "--exe") {
      options->executable = value;
    } else if (flag == "--port") {
      if (!ParseCount(value, 1, 65535, &options->port)) return "bad --port " + value;
    } else if (flag == "--repeat" && options->command == "invoke") {
      if (!ParseCount(value, 1, 1000000, &options->repeat)) return "bad --repeat " + value;
    } else {
      return "unknown option " + flag + " for " + options->command;
    }
  }
  if (options->command == "invoke" && options->event_file.empty()) return "invoke needs --event";
  if (options->port != 0 && (!options->executable.empty() || !options->environment.empty())) {
    return "--port talks to a running function: --exe and --env do not apply";
  }
  if (options->executable.empty()) options->executable = DefaultExecutable();
  return {};
}

runtime::InvokeRequest BuildRequest(const std::string& payload, int number) {
  return runtime::LocalInvokeRequest(
      payload, "rule-host-" + std::to_string(::getpid()) + "-" + std::to_string(number));
}

int Run(const Options& options) {
  std::string payload;
  if (options.command == "invoke") {
    std::ifstream file(options.event_file, std::ios::binary);
    if (!file) return Fail("cannot read " + options.event_file);
    std::ostringstream contents;
    contents << file.rdbuf();
    payload = contents.str();
  }

  std::unique_ptr<FunctionProcess> process;
  std::unique_ptr<runtime::RpcClient> client;
  OutputRelay own_output;
  OutputRelay* output = &own_output;
  auto registry = std::make_shared<runtime::TypeRegistry>();
  if (options.port != 0) {
    common::Result<int> fd = runtime::ConnectTcp("127.0.0.1", options.port);
    if (!fd.ok()) return Fail(fd.status().message());
    client = std::make_unique<runtime::RpcClient>(*fd, registry);
  } else {
    common::Result<int> port = FreePort();
    if (!port.ok()) return Fail(port.status().message());
    auto started = FunctionProcess::Start(options.executable, options.environment, *port);
    if (!started.ok()) return Fail(started.status().message());
    process = std::move(started).value();
    output = process->relay();
    common::Result<int> fd = process->Connect(/*seconds=*/10);
    if (!fd.ok()) return Fail(fd.status().message());
    client = std::make_unique<runtime::RpcClient>(*fd, registry, process->RelayingSource(*fd));
  }

  runtime::PingResponse pong;
  if (common::Status status = client->Call("Function.Ping", runtime::PingRequest{}, &pong);
      !status.ok()) {
    return Fail("Ping failed: " + status.message());
  }
  if (options.command == "ping") {
    output->PrintLine("{}");
    return 0;
  }
  int exit_code = 0;
  for (int i = 1; i <= options.repeat; ++i) {
    runtime::InvokeResponse reply;
    common::Status status = client->Call("Function.Invoke", BuildRequest(payload, i), &reply);
    if (process) process->PumpOutput();
    if (!status.ok()) return Fail("Invoke failed: " + status.message());
    output->PrintLine(InvokeReplyJson(reply));
    if (reply.Error) exit_code = kReplyWasError;
  }
  return exit_code;
}

}  // namespace
}  // namespace rule_host

int main(int argc, char** argv) {
  rule_host::Options options;
  if (std::string error = rule_host::ParseArguments(argc, argv, &options); !error.empty()) {
    std::cerr << "rule-host: " << error << "\n" << rule_host::kUsage;
    return rule_host::kFailure;
  }
  return rule_host::Run(options);
}
