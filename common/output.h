// Standard output of the rule, written through one sink so that the exact
// bytes of the log lines can be checked by tests.
#ifndef COMMON_OUTPUT_H_
#define COMMON_OUTPUT_H_

#include <functional>
#include <string_view>

namespace common {

// Writes `text` to standard output in one write (retrying short writes), or
// to the sink that a test installed.
void WriteStdout(std::string_view text);

// Replaces the sink for the life of the returned guard (tests only).
class ScopedStdoutCapture {
 public:
  explicit ScopedStdoutCapture(std::function<void(std::string_view)> sink);
  ~ScopedStdoutCapture();
  ScopedStdoutCapture(const ScopedStdoutCapture&) = delete;
  ScopedStdoutCapture& operator=(const ScopedStdoutCapture&) = delete;

 private:
  std::function<void(std::string_view)> previous_;
};

}  // namespace common

#endif  // COMMON_OUTPUT_H_
