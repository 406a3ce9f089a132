/*
 * Runs one thread that waits in epoll_wait and calls a socket's callback once the socket is
 * readable. Add registers a descriptor and stores its callback under a fresh id, Arm and Disarm
 * only rewrite the epoll registration, and Loop turns the id carried by an event back into the
 * callback. Add, Remove and Loop share one mutex, whereas arming takes no lock.
 */
#include "runtime/rpc/input_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

namespace runtime {
namespace {

constexpr uint64_t kStopId = 0;

// Reads errno, so it must run before another system call can overwrite it; Start therefore builds
// its failure before closing epoll_fd.
common::Status SystemFailure(const char* what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno));
}

// One-shot: once reported, the socket stays quiet until armed again.
void SetEvents(int epoll_fd, int fd, uint64_t id, uint32_t events) {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.u64 = id;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event);
}

}  // namespace

common::Result<std::unique_ptr<InputWatcher>> InputWatcher::Start() {
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return SystemFailure("epoll_create1");
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    common::Status failure = SystemFailure("eventfd");
    ::close(epoll_fd);
    return failure;
  }
  // From here the watcher owns both descriptors: the failure returns below close them through its
  // destructor, which skips the join while no thread runs.
  std::unique_ptr<InputWatcher> watcher(new InputWatcher(epoll_fd, stop_fd));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kStopId;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, stop_fd, &event) != 0) {
    return SystemFailure("epoll_ctl");
  }
  try {
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->Loop(); });
  } catch (const std::system_error& error) {
    return common::Status::Error(std::string("cannot start the input watcher: ") + error.what());
  } catch (const std::bad_alloc&) {
    return common::Status::Error("cannot start the input watcher: out of memory");
  }
  return watcher;
}

InputWatcher::~InputWatcher() {
  if (thread_.joinable()) {
    // The write makes the counter nonzero, which Loop sees as kStopId. The descriptors are closed
    // only after the join, because Loop waits on them until then.
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof(one));
    thread_.join();
  }
  ::close(stop_fd_);
  ::close(epoll_fd_);
}

common::Result<std::unique_ptr<InputWatcher::Watch>> InputWatcher::Add(
    int fd, std::function<void()> on_readable) {
  // Held until the callback is stored, so that Loop cannot look up the new id too early.
  std::lock_guard<std::mutex> lock(mu_);
  // Ids are not reused, unlike descriptor numbers, so a late event cannot reach the callback of a
  // newer watch.
  const uint64_t id = next_id_++;
  epoll_event event{};
  event.events = EPOLLONESHOT;  // registered unarmed
  event.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return SystemFailure("epoll_ctl");
  callbacks_.emplace(id, std::move(on_readable));
  return std::unique_ptr<Watch>(new Watch(this, fd, id));
}

void InputWatcher::Remove(const Watch& watch) {
  // Waits for a running callback, since Loop holds this mutex during the call. A callback that
  // destroyed a Watch would lock it twice on one thread.
  std::lock_guard<std::mutex> lock(mu_);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watch.fd_, nullptr);
  callbacks_.erase(watch.id_);
}

void InputWatcher::Loop() {
  for (;;) {
    epoll_event events[16];
    int count = ::epoll_wait(epoll_fd_, events, 16, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kStopId) return;
      std::lock_guard<std::mutex> lock(mu_);
      // An event of a watch removed meanwhile finds no callback.
      auto callback = callbacks_.find(events[i].data.u64);
      if (callback != callbacks_.end()) callback->second();
    }
  }
}

InputWatcher::Watch::~Watch() { watcher_->Remove(*this); }

void InputWatcher::Watch::Arm() { SetEvents(watcher_->epoll_fd_, fd_, id_, EPOLLIN); }

void InputWatcher::Watch::Disarm() { SetEvents(watcher_->epoll_fd_, fd_, id_, 0); }

}  // namespace runtime
