// Standard input, output and error that a parent left closed are opened onto /dev/null before
// anything else opens a file: otherwise the next descriptor opened (a display connection, a
// media file) would take number 0, 1 or 2 and receive the program's output or be read as input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavolu {

// Call first in main(). Returns false if a closed descriptor could not be filled.
inline bool openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since lower ones are open by now.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      if (dup2(opened, fd) < 0) return false;
      ::close(opened);
    }
  }
  return true;
}

}  // namespace tavolu
