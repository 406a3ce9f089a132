// The function executable as rule-host runs it: a child process whose
// standard output is relayed to rule-host's own, and a connection to it
// whose reads keep relaying that output while they wait.
#ifndef TOOLS_RULE_HOST_FUNCTION_PROCESS_H_
#define TOOLS_RULE_HOST_FUNCTION_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "runtime/codec/stream.h"

namespace rule_host {

// Copies a child's standard output to ours as it comes, and remembers
// whether our standard output stands at the start of a line, so that
// rule-host's own lines never run on from the function's output.
class OutputRelay {
 public:
  // Copies what `fd` has now, without waiting. Returns false once `fd` is
  // at its end.
  bool Pump(int fd);
  // Prints `line` and a line feed, on a fresh line.
  void PrintLine(std::string_view line);

 private:
  void Write(std::string_view bytes);
  bool at_line_start_ = true;
};

class FunctionProcess {
 public:
  // Starts `executable` with rule-host's environment, the FUNCTION_*
  // metadata where it is not set, `extra_environment` ("NAME=VALUE"
  // entries, which win) and "_LAMBDA_SERVER_PORT" set to `port`.
  static common::Result<std::unique_ptr<FunctionProcess>> Start(
      const std::string& executable, const std::vector<std::string>& extra_environment, int port);

  // Stops the process (SIGTERM) if it still runs and relays what is left
  // of its output.
  ~FunctionProcess();

  FunctionProcess(const FunctionProcess&) = delete;
  FunctionProcess& operator=(const FunctionProcess&) = delete;

  // Connects to the function's port, retrying while it starts up, for at
  // most `seconds`. Fails when the process ends first.
  common::Result<int> Connect(double seconds);

  // A source that reads the connection `fd` and relays the function's
  // output while it waits.
  std::unique_ptr<runtime::ByteSource> RelayingSource(int fd);

  // Relays the output the function has written so far.
  void PumpOutput();

  OutputRelay* relay() { return &relay_; }

 private:
  FunctionProcess(pid_t pid, int output_fd, int port)
      : pid_(pid), output_fd_(output_fd), port_(port) {}
  // Whether the process has ended; describes how in *how.
  bool Ended(std::string* how);

  pid_t pid_;
  int output_fd_;  // -1 once at its end
  int port_;
  bool reaped_ = false;
  OutputRelay relay_;
};

// A port on 127.0.0.1 that was free a moment ago.
common::Result<int> FreePort();

}  // namespace rule_host

#endif  // TOOLS_RULE_HOST_FUNCTION_PROCESS_H_
