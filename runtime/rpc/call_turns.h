// Turns for the calls of serial methods (Invoke): one runs at a time in the
// whole process, and the others run in the order they were read, whatever
// their connection. A call waiting for its turn is only queued: it holds no
// thread, and its connection goes on reading (and answering Pings).
#ifndef RUNTIME_RPC_CALL_TURNS_H_
#define RUNTIME_RPC_CALL_TURNS_H_

#include <deque>
#include <functional>
#include <mutex>

#include "runtime/rpc/worker_threads.h"

namespace runtime {

class CallTurns {
 public:
  CallTurns() = default;
  CallTurns(const CallTurns&) = delete;
  CallTurns& operator=(const CallTurns&) = delete;

  // Gives the caller the turn (true) when no call has it and none waits;
  // otherwise queues `run_in_turn` and returns false. `run_in_turn` must
  // end its turn with Leave.
  bool EnterOrQueue(std::function<void()> run_in_turn);

  // Ends the caller's turn and passes it to the first queued call, which
  // starts on a thread of `workers`; when no thread can be had, it runs on
  // this thread at its next RunDeferred.
  void Leave(WorkerThreads* workers);

  // Runs the calls that Leave could not start on a thread of their own, on
  // this thread; inside such a call it returns at once (the outer run goes
  // on), so calls never nest.
  static void RunDeferred();

 private:
  std::mutex mu_;
  bool taken_ = false;
  std::deque<std::function<void()>> queued_;
};

}  // namespace runtime

#endif  // RUNTIME_RPC_CALL_TURNS_H_
