#include "common/output.h"

#include <unistd.h>

#include <mutex>

#include "common/fd_io.h"

namespace common {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void WriteStdout(std::string_view text) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
    return;
  }
  // When nobody reads our log, there is nothing better to do than go on.
  (void)WriteAll(STDOUT_FILENO, text);
}

ScopedStdoutCapture::ScopedStdoutCapture(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  previous_ = std::move(Sink());
  Sink() = std::move(sink);
}

ScopedStdoutCapture::~ScopedStdoutCapture() {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(previous_);
}

}  // namespace common
