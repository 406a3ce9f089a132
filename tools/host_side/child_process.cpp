/*
 * Turns lists of strings into the null-terminated arrays that posix_spawn takes, and builds the
 * environment list for a function process. OwnEnvironment yields entries in the form
 * FunctionEnvironment accepts as `base`, and its result fits ChildOptions::environment. StartChild
 * adds nothing to that list, so a child sees our variables just when the caller passes them. It
 * returns without waiting for the child, which leaves reaping the process id to the caller.
 */
#include "tools/host_side/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string_view>

extern char** environ;

namespace host {
namespace {

// Pointers to the texts of `entries`, ending with a null pointer, as
// posix_spawn takes them.
std::vector<char*> NullTerminated(std::vector<std::string>& entries) {
  // The pointers refer into `entries`, which must outlive them and stay unchanged.
  std::vector<char*> pointers;
  pointers.reserve(entries.size() + 1);
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

common::Result<pid_t> StartChild(const ChildOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!options.stdin_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_path.c_str(), O_RDONLY,
                                     0);
  }
  if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  } else if (!options.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path.c_str(),
                                     kOutputFlags, 0644);
  }
  if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path.c_str(),
                                     kOutputFlags, 0644);
  }
  // Copies, because posix_spawn takes non-const char pointers and `options` is const.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> environment = options.environment;
  std::vector<char*> argv_pointers = NullTerminated(argv);
  std::vector<char*> environment_pointers = NullTerminated(environment);
  pid_t pid = 0;
  // No PATH search takes place, so argv[0] must be a path. The error number is the return value,
  // not errno.
  int error = ::posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, argv_pointers.data(),
                            environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return common::Status::Error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<std::string> FunctionEnvironment(const std::vector<std::string>& base,
                                             const std::vector<std::string>& extra, int port) {
  std::map<std::string, std::string> variables;
  for (std::string_view entry : base) {
    // Splits at the first "=", so "A=b=c" sets A to "b=c"; a later duplicate name wins.
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      variables[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
  }
  // try_emplace leaves a name that `base` has set alone, even when its value is empty.
  variables.try_emplace("FUNCTION_NAME", "bucket-encryption-rule");
  variables.try_emplace("FUNCTION_MEMORY_SIZE", "128");
  variables.try_emplace("FUNCTION_VERSION", "$LATEST");
  for (const std::string& entry : extra) {
    size_t eq = entry.find('=');
    // Without "=", eq is npos and substr takes the whole entry: "DEBUG" ends up as "DEBUG=".
    variables[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  // Set last, so that neither `base` nor `extra` can override the port.
  variables["_LAMBDA_SERVER_PORT"] = std::to_string(port);
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace host
