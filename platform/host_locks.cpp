/*
 * Tests for a conflicting flock by trying to take the lock without waiting, and drops it at once
 * if that works.
 */
#include "platform/host_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace morlaven::platform {

bool LockedByOther(int fd, bool forWriting) {
  const int operation = (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // Failures other than EWOULDBLOCK count as not locked.
  if (flock(fd, operation) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

bool LockedByOther(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;  // unreadable: no lock can be tested
  const bool locked = LockedByOther(fd, true);
  close(fd);
  return locked;
}

}  // namespace morlaven::platform
