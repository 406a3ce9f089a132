// Tells when a socket has bytes to read, without a thread waiting on the
// socket itself.
//
// A connection's reading thread runs a call itself and arms the socket's
// watch meanwhile: if the peer sends its next request during the call, the
// watcher's thread hears of it and hands the reading to another thread at
// once. A call therefore starts on the thread that read it (no wake-up of a
// second thread on the way), and no request waits for a call to end.
#ifndef RUNTIME_RPC_INPUT_WATCHER_H_
#define RUNTIME_RPC_INPUT_WATCHER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/status.h"

namespace runtime {

class InputWatcher {
 public:
  // One socket's registration.
  class Watch {
   public:
    // Unregisters; once it returns, the callback neither runs nor will run.
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Runs the callback once, on the watcher's thread, as soon as the socket
    // is readable (at once if it already is) or has failed.
    void Arm();
    // Stops watching. A callback already on its way may still run once, so
    // the callback must check that it is still wanted.
    void Disarm();

   private:
    friend class InputWatcher;
    Watch(InputWatcher* watcher, int fd, uint64_t id) : watcher_(watcher), fd_(fd), id_(id) {}

    InputWatcher* const watcher_;
    const int fd_;
    const uint64_t id_;
  };

  // Starts the watcher's thread. Fails when the system gives no epoll
  // instance, event descriptor or thread.
  static common::Result<std::unique_ptr<InputWatcher>> Start();

  // Stops and joins the thread. Every Watch must be gone by then.
  ~InputWatcher();
  InputWatcher(const InputWatcher&) = delete;
  InputWatcher& operator=(const InputWatcher&) = delete;

  // Registers socket `fd`, unarmed. `on_readable` runs on the watcher's
  // thread, one call at a time across all watches, so it must be short; it
  // must not destroy a Watch.
  common::Result<std::unique_ptr<Watch>> Add(int fd, std::function<void()> on_readable);

 private:
  InputWatcher(int epoll_fd, int stop_fd) : epoll_fd_(epoll_fd), stop_fd_(stop_fd) {}
  void Loop();
  void Remove(const Watch& watch);

  const int epoll_fd_;
  const int stop_fd_;  // an eventfd: readable once the watcher is to stop
  std::thread thread_;

  std::mutex mu_;  // guards the callbacks and is held while one runs
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t next_id_ = 1;  // 0 stands for stop_fd_
};

}  // namespace runtime

#endif  // RUNTIME_RPC_INPUT_WATCHER_H_
