/*
 * Runs the function as a child process with its standard output on a pipe and copies that pipe to
 * the parent's standard output. No thread does the copying: the pipe is drained only inside
 * PumpOutput, which the connect loop, the socket source's reads and the destructor call. Start
 * comes first, then Connect, whose descriptor is handed to RelayingSource. That source keeps a
 * plain pointer to the process, so the process must outlive it.
 */
#include "tools/rule_host/function_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/fd_io.h"
#include "runtime/rpc/tcp.h"
#include "tools/host_side/child_process.h"

namespace rule_host {
namespace {

class RelayingSocketSource : public runtime::ByteSource {
 public:
  RelayingSocketSource(int socket_fd, FunctionProcess* process)
      : socket_fd_(socket_fd), process_(process) {}

  long Read(char* buffer, size_t size) override {
    // The 20 ms limit on each wait lets the pipe be drained even while the socket is silent; a
    // child blocked on a full pipe could otherwise never get to its reply.
    for (;;) {
      pollfd watch{socket_fd_, POLLIN, 0};
      int ready = ::poll(&watch, 1, 20);
      process_->PumpOutput();
      if (ready < 0 && errno != EINTR) return -1;
      if (ready > 0) {
        ssize_t n = ::read(socket_fd_, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
      }
    }
  }

 private:
  int socket_fd_;
  FunctionProcess* process_;
};

}  // namespace

bool OutputRelay::Pump(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      Write(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n != 0;  // end of output, or nothing more for now (EAGAIN)
  }
}

void OutputRelay::PrintLine(std::string_view line) {
  // After output "abc" with no line feed, PrintLine("{}") writes "\n{}\n"; after "abc\n" it writes
  // just "{}\n".
  std::string text = at_line_start_ ? "" : "\n";
  text.append(line);
  text.push_back('\n');
  Write(text);
}

void OutputRelay::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  at_line_start_ = bytes.back() == '\n';
  (void)common::WriteAll(STDOUT_FILENO, bytes);  // a closed standard output ends nothing
}

common::Result<std::unique_ptr<FunctionProcess>> FunctionProcess::Start(
    const std::string& executable, const std::vector<std::string>& extra_environment, int port) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return common::Status::Error(std::string("pipe: ") + std::strerror(errno));
  }
  host::ChildOptions child;
  child.argv = {executable};
  child.environment = host::FunctionEnvironment(host::OwnEnvironment(), extra_environment, port);
  child.stdout_fd = pipe_fds[1];
  // The parent's write end is closed whether or not the start worked: while it stayed open, the
  // pipe would never reach its end.
  common::Result<pid_t> pid = host::StartChild(child);
  ::close(pipe_fds[1]);
  if (!pid.ok()) {
    ::close(pipe_fds[0]);
    return pid.status();
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<FunctionProcess>(new FunctionProcess(*pid, pipe_fds[0], port));
}

FunctionProcess::~FunctionProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (!reaped_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Draining after the wait also catches what the child wrote while shutting down.
  if (output_fd_ >= 0) {
    PumpOutput();
    ::close(output_fd_);
  }
}

void FunctionProcess::PumpOutput() {
  if (output_fd_ >= 0 && !relay_.Pump(output_fd_)) {
    ::close(output_fd_);
    output_fd_ = -1;
  }
}

bool FunctionProcess::Ended(std::string* how) {
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, which counts as not ended.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(status)) {
    *how = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    *how = std::string("was killed by signal ") + std::to_string(WTERMSIG(status));
  }
  return true;
}

common::Result<int> FunctionProcess::Connect(double seconds) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    PumpOutput();
    common::Result<int> fd = runtime::ConnectTcp("127.0.0.1", port_);
    if (fd.ok()) return fd;
    std::string how;
    if (Ended(&how)) {
      // The child may have written more between the pump above and its exit; this relays it before
      // the error is returned.
      PumpOutput();
      return common::Status::Error("the function " + how + " before it accepted a connection");
    }
    // Tested only after a failed attempt, so even a limit of 0 seconds allows one try.
    if (std::chrono::steady_clock::now() > give_up) {
      return common::Status::Error("the function did not listen on port " + std::to_string(port_) +
                                   ": " + fd.status().message());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::unique_ptr<runtime::ByteSource> FunctionProcess::RelayingSource(int fd) {
  return std::make_unique<RelayingSocketSource>(fd, this);
}

common::Result<int> FreePort() {
  common::Result<std::unique_ptr<runtime::Listener>> listener =
      runtime::Listener::Listen("127.0.0.1:0");
  if (!listener.ok()) return listener.status();
  return (*listener)->port();
}

}  // namespace rule_host
