#include "common/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace common {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A descriptor that stands in for a closed standard one: /dev/null, or the
// root folder, where writes fail, when there is no /dev/null.
int OpenStandIn() {
  const int fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
  if (fd >= 0) return fd;
  return ::open("/", O_RDONLY | O_DIRECTORY);
}

}  // namespace

bool OpenClosedStandardDescriptors() {
  for (int wanted = 0; wanted <= 2; ++wanted) {
    if (IsOpen(wanted)) continue;
    // The lower ones are open by now, so the lowest free number is `wanted`.
    const int fd = OpenStandIn();
    if (fd < 0) return false;
    if (fd != wanted) {
      const bool moved = ::dup2(fd, wanted) == wanted;
      ::close(fd);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace common
