#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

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
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nobody is reading our log; there is nothing better to do.
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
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
