/*
 * Passes one turn from call to call: Leave hands it to the oldest queued function while taken_
 * stays set, so no newcomer can slip in between. Functions that get no thread go to a per-thread
 * queue, which RunDeferred drains.
 */
#include "runtime/rpc/call_turns.h"

#include <utility>

namespace runtime {
namespace {

thread_local std::deque<std::function<void()>> t_deferred;
thread_local bool t_running_deferred = false;

}  // namespace

bool CallTurns::EnterOrQueue(std::function<void()> run_in_turn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!taken_) {
    taken_ = true;
    return true;
  }
  queued_.push_back(std::move(run_in_turn));
  return false;
}

void CallTurns::Leave(WorkerThreads* workers) {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queued_.empty()) {
      taken_ = false;
      return;
    }
    next = std::move(queued_.front());  // the turn passes on: taken_ stays
    queued_.pop_front();
  }
  if (workers != nullptr && workers->Run(next)) return;
  t_deferred.push_back(std::move(next));
}

void CallTurns::RunDeferred() {
  if (t_running_deferred) return;
  t_running_deferred = true;
  while (!t_deferred.empty()) {
    std::function<void()> next = std::move(t_deferred.front());
    t_deferred.pop_front();
    // This may call Leave and append to t_deferred; the loop then runs that entry as well.
    next();
  }
  t_running_deferred = false;
}

}  // namespace runtime
