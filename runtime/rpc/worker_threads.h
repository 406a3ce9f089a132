// Threads for the calls and connections the server runs side by side.
//
// Every task starts at once on a thread of its own, as if each had a new
// thread; a thread whose task has ended waits a while for the next task
// instead of ending, so that a steady stream of calls does not pay for a
// new thread (and the per-thread state of the libraries it uses) each time.
// Tasks are never queued behind each other. A thread that is about to end
// names itself kEndingThreadName first, so that a count of the process's
// threads (in /proc) can leave out those on their way out.
#ifndef RUNTIME_RPC_WORKER_THREADS_H_
#define RUNTIME_RPC_WORKER_THREADS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace runtime {

inline constexpr char kEndingThreadName[] = "ending-worker";

struct WorkerThreadsOptions {
  // Threads kept waiting for work at most; one more that finishes ends.
  size_t max_idle = 16;
  // A waiting thread that gets no task for this long ends.
  std::chrono::milliseconds idle_lifetime{60'000};
};

class WorkerThreads {
 public:
  explicit WorkerThreads(WorkerThreadsOptions options = {});
  // Waiting threads end now; busy ones end when their task returns. Tasks
  // keep running after the destruction.
  ~WorkerThreads();

  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `task` at once on a waiting thread, or on a new one when none is
  // waiting. Returns false, without running `task`, when no thread can be
  // created; the caller then decides what to do with the work.
  bool Run(std::function<void()> task);

  // Threads waiting for work now (for tests).
  size_t idle_count() const;

 private:
  struct State;
  // What each thread runs: `task`, then the tasks handed to it.
  static void WorkerLoop(const std::shared_ptr<State>& state, std::function<void()> task);

  std::shared_ptr<State> state_;
};

}  // namespace runtime

#endif  // RUNTIME_RPC_WORKER_THREADS_H_
