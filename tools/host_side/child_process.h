// Starting a program as a child process, as the host-side tools, the
// benchmark probe and the end-to-end tests start the function executable
// (and the tests the cloud emulator): one posix_spawn with the standard
// streams set up, and the environment the function host gives a function.
#ifndef TOOLS_HOST_SIDE_CHILD_PROCESS_H_
#define TOOLS_HOST_SIDE_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/status.h"

namespace host {

struct ChildOptions {
  // The program's path first, then its arguments.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=VALUE" entries.
  std::vector<std::string> environment;
  // Files opened in the child for its standard streams; empty keeps ours.
  // Standard input is opened read-only, the outputs write-only, created
  // (mode 0644) or truncated.
  std::string stdin_path;
  std::string stdout_path;
  std::string stderr_path;
  // A descriptor of ours that becomes the child's standard output, or -1.
  // Takes the place of `stdout_path`.
  int stdout_fd = -1;
};

// Starts the child. Returns its process id, or the failure as
// "cannot start PROGRAM: REASON".
common::Result<pid_t> StartChild(const ChildOptions& options);

// This process's environment, as "NAME=VALUE" entries.
std::vector<std::string> OwnEnvironment();

// The environment of the function executable: the entries of `base`,
// FUNCTION_NAME ("bucket-encryption-rule"), FUNCTION_MEMORY_SIZE ("128")
// and FUNCTION_VERSION ("$LATEST") where `base` sets none, the entries of
// `extra` (which win over both), and _LAMBDA_SERVER_PORT set to `port`. One
// entry a name, sorted by name; entries without "=" in `base` are left
// out, and in `extra` set the name to empty text.
std::vector<std::string> FunctionEnvironment(const std::vector<std::string>& base,
                                             const std::vector<std::string>& extra, int port);

}  // namespace host

#endif  // TOOLS_HOST_SIDE_CHILD_PROCESS_H_
