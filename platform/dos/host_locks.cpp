#include "platform/dos/host_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace morlaven::platform {

bool LockedByOther(int fd, bool forWriting) {
  return ListedLockConflicts(HeldFlock(fd), forWriting);
}

bool LockedByOther(const std::string& path) {
  return ListedLockConflicts(HeldFlock(path), true);
}

namespace {

HeldLock HeldLockOf(const struct stat& st, std::string_view kind) {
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
  return HeldFlockIn(table, st.st_dev, st.st_ino, kind);
}

// The process one of whose open files holds an open-file-description lock
// on the file: each descriptor's fdinfo lists the locks it owns, in the
// kernel's list's form. 0 when none is seen.
pid_t OfdLockHolder(const struct stat& st) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%ju ", major(st.st_dev),
                minor(st.st_dev), static_cast<uintmax_t>(st.st_ino));
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t holder = 0;
  while (holder == 0) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    const pid_t pid = static_cast<pid_t>(std::atol(process->d_name));
    if (pid <= 0) continue;
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* fds = opendir(fdinfo.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      const std::string path = fdinfo + "/" + fd->d_name;
      const int info = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (info < 0) continue;
      char text[2048];
      const ssize_t got = read(info, text, sizeof text - 1);
      close(info);
      if (got <= 0) continue;
      text[got] = '\0';
      if (std::strstr(text, "OFDLCK") != nullptr &&
          std::strstr(text, wanted) != nullptr) {
        holder = pid;
        break;
      }
    }
    closedir(fds);
  }
  closedir(processes);
  return holder;
}

}  // namespace

HeldLock HeldFlockOf(const struct stat& st) { return HeldLockOf(st, "FLOCK"); }

HeldLock HeldOfdLockOf(const struct stat& st) {
  HeldLock lock = HeldLockOf(st, "OFDLCK");
  if (lock.held) lock.pid = OfdLockHolder(st);
  return lock;
}

// A line is "ID: KIND ADVISORY MODE PID MAJ:MIN:INODE START END", a waiter's
// "ID: -> KIND ..."; the device numbers are hexadecimal.
HeldLock HeldFlockIn(std::string_view table, dev_t device, ino_t inode,
                     std::string_view kind) {
  HeldLock lock;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string line(table.substr(0, end));
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    char type[16] = {};
    char advisory[16] = {};
    char mode[16] = {};
    long pid = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    uintmax_t number = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX,
                    type, advisory, mode, &pid, &major, &minor, &number) != 7) {
      continue;  // a waiter ("->"), or a line of another form
    }
    if (std::string_view(type) != kind) continue;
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
