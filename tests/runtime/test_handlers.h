// Handlers and synchronisation helpers shared by the runtime tests.
#ifndef TESTS_RUNTIME_TEST_HANDLERS_H_
#define TESTS_RUNTIME_TEST_HANDLERS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "runtime/handler.h"

namespace runtime_test {

// The event record of the test handlers.
struct TestEvent {
  std::string Name;
  static const common::json::FieldTable<TestEvent>& JsonFields() {
    static const common::json::FieldTable<TestEvent> table{
        common::json::Field<&TestEvent::Name>("Name")};
    return table;
  }
};

using TestHandler = std::function<common::Status(const runtime::InvocationContext&, TestEvent)>;

// A handler that succeeds without doing anything.
inline runtime::Handler NullHandler() {
  return runtime::MakeHandler<TestEvent>(
      TestHandler([](const runtime::InvocationContext&, TestEvent) { return common::Status(); }));
}

// A one-way gate: Wait blocks until Open.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits for at most 10 s; false if the gate stayed shut, so that a fault
  // fails the test instead of hanging it.
  bool WaitLimited() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `condition` every 10 ms for up to 10 s; whether it became true.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace runtime_test

#endif  // TESTS_RUNTIME_TEST_HANDLERS_H_
