// Preloaded into the program under test: the file MORLAVEN_CHANGE_FILE
// changes at the moment it is opened. The open renames it to
// MORLAVEN_CHANGE_TO and fails with EACCES, so that what a later look
// would find (no such file) differs from what the failing open met. An
// open relative to a directory's descriptor counts by its full path; a
// look on a path descriptor (O_PATH) is no open.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

// Renames the watched file and refuses the open; false for any other file.
bool Changed(const char* path, int flags = 0, int dir = AT_FDCWD) {
  const char* watched = std::getenv("MORLAVEN_CHANGE_FILE");
  const char* to = std::getenv("MORLAVEN_CHANGE_TO");
  if (watched == nullptr || to == nullptr || (flags & O_PATH) != 0) {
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
  if (std::strcmp(path, watched) != 0) return false;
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
