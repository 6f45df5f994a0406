#include "platform/dos/host_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace morlaven::platform {

bool LockedByOther(int fd, bool forWriting) {
  const int operation = (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (flock(fd, operation) != 0) return errno == EWOULDBLOCK;
  flock(fd, LOCK_UN);
  return false;
}

bool LockedByOther(const std::string& path) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;  // unreadable: no lock can be tested
  const bool locked = LockedByOther(fd, true);
  close(fd);
  return locked;
}

namespace {

HeldLock HeldFlockOf(const struct stat& st) {
  // Read with a plain read(2): nothing here may open, lock or buffer more
  // than it needs.
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return HeldLock();
  std::string table;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    table.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return HeldFlockIn(table, st.st_dev, st.st_ino);
}

}  // namespace

// A line is "ID: KIND ADVISORY MODE PID MAJ:MIN:INODE START END", a waiter's
// "ID: -> KIND ..."; the device numbers are hexadecimal.
HeldLock HeldFlockIn(std::string_view table, dev_t device, ino_t inode) {
  HeldLock lock;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string line(table.substr(0, end));
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    char kind[16] = {};
    char advisory[16] = {};
    char mode[16] = {};
    long pid = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    uintmax_t number = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX,
                    kind, advisory, mode, &pid, &major, &minor, &number) != 7) {
      continue;  // a waiter ("->"), or a line of another form
    }
    if (std::string_view(kind) != "FLOCK") continue;
    if (makedev(major, minor) != device || number != inode) continue;
    const bool exclusive = std::string_view(mode) == "WRITE";
    if (!lock.held || (exclusive && !lock.exclusive)) {
      lock.pid = pid > 0 ? static_cast<pid_t>(pid) : 0;
    }
    lock.held = true;
    lock.exclusive = lock.exclusive || exclusive;
  }
  return lock;
}

HeldLock HeldFlock(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return HeldLock();
  return HeldFlockOf(st);
}

HeldLock HeldFlock(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return HeldLock();
  return HeldFlockOf(st);
}

}  // namespace morlaven::platform
