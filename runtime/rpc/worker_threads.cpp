#include "runtime/rpc/worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace runtime {

// A waiting thread's mailbox. Shared, so that a thread handing over a task
// can wake the waiter after unlocking (the waiter then does not wake only to
// block on the lock) even if the waiter has ended by then.
struct Waiter {
  std::condition_variable wake;
  std::function<void()> task;
};

struct WorkerThreads::State {
  explicit State(WorkerThreadsOptions options) : options(options) {}

  const WorkerThreadsOptions options;
  std::mutex mu;
  // Most recently parked last: it is handed the next task, since its stack
  // and caches are the warmest.
  std::vector<std::shared_ptr<Waiter>> waiting;
  bool stopping = false;
};

namespace {

// Marks the calling thread as ending (see kEndingThreadName).
void NameEnding() { ::pthread_setname_np(::pthread_self(), kEndingThreadName); }

}  // namespace

// Runs `task`, then waits for the next one until the pool stops, the wait
// outlasts the idle lifetime, or enough other threads are already waiting.
void WorkerThreads::WorkerLoop(const std::shared_ptr<State>& state, std::function<void()> task) {
  auto self = std::make_shared<Waiter>();
  for (;;) {
    task();
    task = nullptr;  // what the task holds is released before waiting
    std::unique_lock<std::mutex> lock(state->mu);
    if (state->stopping || state->waiting.size() >= state->options.max_idle) {
      NameEnding();
      return;
    }
    state->waiting.push_back(self);
    self->wake.wait_for(lock, state->options.idle_lifetime,
                        [&] { return self->task != nullptr || state->stopping; });
    if (self->task == nullptr) {
      // Still listed: nobody took this thread.
      std::erase(state->waiting, self);
      NameEnding();
      return;
    }
    task = std::move(self->task);
    self->task = nullptr;
  }
}

WorkerThreads::WorkerThreads(WorkerThreadsOptions options)
    : state_(std::make_shared<State>(options)) {}

WorkerThreads::~WorkerThreads() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->stopping = true;
  for (const std::shared_ptr<Waiter>& waiter : state_->waiting) waiter->wake.notify_one();
}

bool WorkerThreads::Run(std::function<void()> task) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->waiting.empty()) {
      waiter = std::move(state_->waiting.back());
      state_->waiting.pop_back();
      waiter->task = std::move(task);
    }
  }
  if (waiter != nullptr) {
    waiter->wake.notify_one();
    return true;
  }
  try {
    std::thread(WorkerLoop, state_, std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {  // the system gives no thread
    return false;
  } catch (const std::bad_alloc&) {  // no memory for the thread's state
    return false;
  }
}

size_t WorkerThreads::idle_count() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->waiting.size();
}

}  // namespace runtime
