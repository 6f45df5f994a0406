// Preloaded into the program under test: the file named by
// MORLAVEN_READ_FAULT_FILE reads as if its bytes from offset
// MORLAVEN_READ_FAULT_AT on were unreadable. A read(2) or copy_file_range(2)
// from it returns at most the bytes before that offset (a short count),
// and one that starts at or past it fails with EIO.

// The shim defines read(2) itself, which the C library's fortified inline
// read (a packager's -D_FORTIFY_SOURCE) would clash with under clang.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct Fault {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t at = 0;
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    const char* path = std::getenv("MORLAVEN_READ_FAULT_FILE");
    const char* at = std::getenv("MORLAVEN_READ_FAULT_AT");
    struct stat st;
    if (path != nullptr && at != nullptr && ::stat(path, &st) == 0) {
      f.armed = true;
      f.device = st.st_dev;
      f.inode = st.st_ino;
      f.at = static_cast<off_t>(std::atoll(at));
    }
    return f;
  }();
  return fault;
}

// The bytes that may be read from `fd` at `offset` of the `count` asked;
// -1 with EIO when none may.
long Allowed(int fd, off_t offset, size_t count) {
  const Fault& fault = TheFault();
  struct stat st;
  if (!fault.armed || ::fstat(fd, &st) != 0 || st.st_dev != fault.device ||
      st.st_ino != fault.inode) {
    return static_cast<long>(count);
  }
  if (offset >= fault.at) {
    errno = EIO;
    return -1;
  }
  const off_t left = fault.at - offset;
  return static_cast<long>(
      static_cast<off_t>(count) < left ? count : static_cast<size_t>(left));
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = Next<Read>("read");
  const int saved = errno;
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  errno = saved;
  if (offset >= 0) {
    const long allowed = Allowed(fd, offset, count);
    if (allowed < 0) return -1;
    count = static_cast<size_t>(allowed);
  }
  return next(fd, buffer, count);
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out,
                                   off64_t* outOffset, size_t count,
                                   unsigned flags) {
  using Copy = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);
  static const Copy next = Next<Copy>("copy_file_range");
  const off_t offset =
      inOffset != nullptr ? *inOffset : ::lseek(in, 0, SEEK_CUR);
  const long allowed = Allowed(in, offset, count);
  if (allowed < 0) return -1;
  return next(in, inOffset, out, outOffset, static_cast<size_t>(allowed),
              flags);
}
