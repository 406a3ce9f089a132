// Where the rule's lines go: an OutputSink takes whole texts, each in one
// write, so that lines written by different parts of the process never
// interleave. The process's standard output and error are sinks on their
// descriptors; tests pass sinks that keep the text.
#ifndef COMMON_OUTPUT_H_
#define COMMON_OUTPUT_H_

#include <string_view>

namespace common {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes `text` whole, in one write. A failure is dropped: when nobody
  // reads the log, there is nothing better to do than go on.
  virtual void Write(std::string_view text) = 0;
};

// A sink on an open descriptor: one write (short writes retried) per text.
class DescriptorSink final : public OutputSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  void Write(std::string_view text) override;

 private:
  const int fd_;
};

// The process's standard output and standard error (descriptors 1 and 2).
OutputSink& StandardOutput();
OutputSink& StandardError();

}  // namespace common

#endif  // COMMON_OUTPUT_H_
