// Preloaded into the program under test: the file MORLAVEN_CHANGE_FILE
// changes at the moment it is opened. The open renames it to
// MORLAVEN_CHANGE_TO and fails with EACCES, so that what a later look
// would find (no such file) differs from what the failing open met. Or,
// with MORLAVEN_CHANGE_LOCK set, its first open is where another process
// (as user MORLAVEN_CHANGE_LOCK_UID, where set) takes an exclusive flock(2)
// lock on a read-only descriptor of the file MORLAVEN_CHANGE_LOCK, held
// until the program ends; the open goes on. An open relative to a
// directory's descriptor counts by its full path; a look on a path
// descriptor (O_PATH) is no open.
// With MORLAVEN_CHANGE_WHEN the watched file is renamed to
// MORLAVEN_CHANGE_TO when that other file is opened, and every open goes
// on.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// The lock of MORLAVEN_CHANGE_LOCK taken by a process of its own, which
// holds it until this one ends (its end of a pipe sees the end of file).
void LockElsewhere(const char* file) {
  int ready[2];
  int alive[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(alive, O_CLOEXEC) != 0) return;
  if (fork() == 0) {
    close(ready[0]);
    close(alive[1]);
    // A root process of its own, whatever file-system identity the
    // program had taken when it opened the file; or the user asked for.
    const char* uid = std::getenv("MORLAVEN_CHANGE_LOCK_UID");
    const auto id = static_cast<uid_t>(uid != nullptr ? std::atoi(uid) : 0);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      _exit(1);
    }
    setfsuid(id);
    setfsgid(id);
    const int fd = open(file, O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    while (read(alive[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(alive[0]);  // alive[1] stays open until this process ends
  char c = 0;
  if (read(ready[0], &c, 1) != 1) std::abort();  // the lock was not taken
  close(ready[0]);
}

// Renames the watched file and refuses the open, or takes the lock of
// another process and lets it go on; false for any other file.
bool Changed(const char* path, int flags = 0, int dir = AT_FDCWD) {
  const char* watched = std::getenv("MORLAVEN_CHANGE_FILE");
  const char* to = std::getenv("MORLAVEN_CHANGE_TO");
  const char* lock = std::getenv("MORLAVEN_CHANGE_LOCK");
  if (watched == nullptr || (to == nullptr && lock == nullptr) ||
      (flags & O_PATH) != 0) {
    return false;
  }
  char full[4096];
  if (path[0] != '/' && dir != AT_FDCWD) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    const ssize_t n = readlink(link, full, sizeof full - 1);
    if (n <= 0) return false;
    full[n] = '\0';
    std::snprintf(full + n, sizeof full - static_cast<std::size_t>(n), "/%s",
                  path);
    path = full;
  }
  // With MORLAVEN_CHANGE_WHEN the open of that file renames the watched
  // one, once, and goes on.
  const char* when = std::getenv("MORLAVEN_CHANGE_WHEN");
  if (when != nullptr && to != nullptr) {
    if (std::strcmp(path, when) == 0) std::rename(watched, to);
    return false;
  }
  if (std::strcmp(path, watched) != 0) return false;
  if (lock != nullptr) {
    static bool taken = false;
    if (!taken) LockElsewhere(lock);
    taken = true;
    return false;
  }
  std::rename(watched, to);
  errno = EACCES;
  return true;
}

int Forward(const char* name, const char* path, int flags, va_list args) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    mode = static_cast<mode_t>(va_arg(args, int));
  }
  static OpenFunction next = nullptr;
  if (next == nullptr) {
    next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  }
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  if (Changed(path)) return -1;
  va_list args;
  va_start(args, flags);
  const int fd = Forward("open", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  if (Changed(path)) return -1;
  va_list args;
  va_start(args, flags);
  const int fd = Forward("open64", path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  if (Changed(path, flags, dir)) return -1;
  va_list args;
  va_start(args, flags);
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    mode = static_cast<mode_t>(va_arg(args, int));
  }
  va_end(args);
  using OpenAt = int (*)(int, const char*, int, ...);
  static OpenAt next = nullptr;
  if (next == nullptr)
    next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  return next(dir, path, flags, mode);
}
