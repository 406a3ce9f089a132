/*
 * Each accessor builds its sink on the first call and returns that same object on later ones.
 */
#include "common/output.h"

#include <unistd.h>

#include "common/fd_io.h"

namespace common {

void DescriptorSink::Write(std::string_view text) { (void)WriteAll(fd_, text); }

OutputSink& StandardOutput() {
  static DescriptorSink sink(STDOUT_FILENO);
  return sink;
}

OutputSink& StandardError() {
  static DescriptorSink sink(STDERR_FILENO);
  return sink;
}

}  // namespace common
