#include "runtime/server.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "common/failed_write_signals.h"
#include "common/process_environment.h"
#include "runtime/codec/messages.h"
#include "runtime/invoke.h"
#include "runtime/log.h"
#include "runtime/rpc/call_turns.h"
#include "runtime/rpc/connection.h"
#include "runtime/rpc/connection_table.h"
#include "runtime/rpc/input_watcher.h"
#include "runtime/rpc/read_budget.h"
#include "runtime/rpc/worker_threads.h"

namespace runtime {

common::Status RegisterFunctionService(Handler handler, ServiceTable* services,
                                       common::Variables start_up) {
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods;
  methods["Ping"] = std::make_unique<TypedMethod<PingRequest, PingResponse>>(
      [](const PingRequest&, PingResponse*) {}, CallMode::kImmediate);
  // Invokes run one at a time (Invoke), so they share it without a lock of
  // its own.
  auto environment = std::make_shared<FunctionEnvironment>(std::move(start_up));
  methods["Invoke"] = std::make_unique<TypedMethod<InvokeRequest, InvokeResponse>>(
      [handler = std::move(handler), environment](const InvokeRequest& request,
                                                  InvokeResponse* response) {
        *response = Invoke(handler, request, environment.get());
      },
      CallMode::kSerial);
  return services->Register("Function", std::move(methods));
}

namespace {

// Blocks from this size on are mapped on their own (see Start).
constexpr int kMessageBlockBytes = 256 * 1024;

// The pauses between tries of accepting while accepting fails, and the log
// line at the start of each run of failures.
class AcceptRetry {
 public:
  // Logs `failure` when it starts a run of failures, then pauses.
  void PauseAfter(const common::Status& failure) {
    const auto now = std::chrono::steady_clock::now();
    if (!last_failure_ || now - *last_failure_ >= kAcceptFailureQuietPeriod) {
      LogLine("rpc.Serve: accept:" + failure.message() + "; retrying");
    }
    last_failure_ = now;
    if (pause_ == std::chrono::milliseconds::zero()) pause_ = kAcceptRetryFirstPause;
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, kAcceptRetryLongestPause);
  }
  // After a success the next failure is tried again after the shortest pause.
  void Succeeded() { pause_ = std::chrono::milliseconds::zero(); }

 private:
  std::chrono::milliseconds pause_{0};
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
};

// The process's input watcher, started when a connection first needs one,
// so that start-up and a host that only pings pay nothing for it. A start
// that failed (for want of descriptors, say) is tried again at the next
// connection's request; the failure is logged once.
class SharedInputWatcher {
 public:
  InputWatcher* Get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (watcher_ == nullptr) {
      common::Result<std::unique_ptr<InputWatcher>> started = InputWatcher::Start();
      if (started.ok()) {
        watcher_ = std::move(started).value();
      } else if (!failure_logged_) {
        LogLine("rpc.Serve: " + started.status().message() +
                "; every call is handed to a thread of its own");
        failure_logged_ = true;
      }
    }
    return watcher_.get();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<InputWatcher> watcher_;
  bool failure_logged_ = false;
};

}  // namespace

common::Status Serve(Listener* listener, std::shared_ptr<const ServiceTable> services,
                     std::shared_ptr<TypeRegistry> registry) {
  // Connections and calls share the threads; each gets one of its own.
  auto workers = std::make_shared<WorkerThreads>();
  auto connections = std::make_shared<ConnectionTable>(kMaxConnections);
  auto call_slots = std::make_shared<std::counting_semaphore<>>(kMaxCallsInFlight);
  auto turns = std::make_shared<CallTurns>();
  auto budget = std::make_shared<ReadBudget>();
  auto watcher = std::make_shared<SharedInputWatcher>();
  AcceptRetry retry;
  for (;;) {
    common::Result<int> accepted = listener->Accept();
    if (!accepted.ok()) {
      if (accepted.status().kind() != kTemporaryAcceptError) return accepted.status();
      retry.PauseAfter(accepted.status());
      continue;
    }
    retry.Succeeded();
    const int fd = *accepted;
    std::shared_ptr<ConnectionTable::Entry> entry = connections->Add(fd);
    if (!entry) {
      ::close(fd);  // every connection is busy: the new one ends at once
      continue;
    }
    bool started = workers->Run([=] {
      SocketSource source(fd);
      ServeConnection(
          &source, std::make_shared<SocketSink>(fd, kResponseWriteTimeLimit), *services, registry,
          CallThreads{workers.get(), [watcher] { return watcher->Get(); }, fd, call_slots.get(),
                      turns.get()},
          ConnectionLimits{budget.get(), entry.get(), kFirstRequestTimeLimit, kMessageTimeLimit});
      connections->Remove(entry);
      ::close(fd);
    });
    if (!started) {
      connections->Remove(entry);
      ::close(fd);  // no thread to serve it: the host sees the connection end
    }
  }
}

void Start(Handler handler, common::Variables start_up) {
  // A closed log pipe or peer, or a log file at its size limit, must not end
  // the process (main has done so already; a server started otherwise needs
  // it as much).
  common::IgnoreFailedWriteSignals();
  // TLS session secrets are never written out: libcurl would append them to
  // the file this names once it initialises (at the first invocation).
  // Invocations cannot set it either (see FunctionEnvironment).
  common::RemoveFromProcessEnvironment(kTlsKeyLogVariable);
  // Blocks of a message's size (up to 16 MiB) always get pages of their own
  // and give them back when freed. By default malloc raises this threshold
  // after the first such block is freed and then keeps later ones in the
  // heap of the thread that read them: with one heap per thread, freed
  // messages would stay resident several times over, beyond the budget of
  // read messages.
  ::mallopt(M_MMAP_THRESHOLD, kMessageBlockBytes);
  common::Result<std::unique_ptr<Listener>> listener =
      Listener::Listen("0.0.0.0:" + start_up.Get("_LAMBDA_SERVER_PORT"));
  if (!listener.ok()) Fatal(listener.status().message());
  auto services = std::make_shared<ServiceTable>();
  if (!RegisterFunctionService(std::move(handler), services.get(), std::move(start_up)).ok()) {
    Fatal("failed to register handler function");
  }
  common::Status accept_failure = Serve(listener->get(), services, TypeRegistry::Process());
  LogLine("rpc.Serve: accept:" + accept_failure.message());
  Fatal("accept should not have returned");
}

}  // namespace runtime
