#include "platform/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: the closed descriptor itself, since the ones below it
    // are open by now. Not O_CLOEXEC: a standard descriptor is inherited like the others.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}
