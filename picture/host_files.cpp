/*
 * Reads and writes files through raw descriptors and turns failures into a PictureError holding
 * the path and the reason. ReadWholeHostFile is ReadHostFile with a callback that appends, so both
 * read by one loop. In WriteHostFile the order is write, fsync, close, rename: the target's name
 * moves to the new file only once the earlier steps have succeeded.
 */
#include "picture/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "picture/snapshot_text.h"

namespace morlaven::picture {

namespace {

constexpr size_t kPiece = 65536;

// What a file that is not a regular one is, for the line.
const char* NotRegular(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

[[noreturn]] void CannotRead(const std::string& path, const std::string& why) {
  throw PictureError("cannot read " + path + ": " + why);
}

}  // namespace

void ReadHostFile(const std::string& path,
                  const std::function<void(std::string_view)>& take) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    // Non-blocking, so that opening a FIFO returns at once and is refused.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) CannotRead(path, std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      // Kept before close, which may change errno.
      const int error = errno;
      ::close(fd);
      CannotRead(path, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      CannotRead(path, NotRegular(st.st_mode));
    }
  }
  std::string buffer(kPiece, '\0');
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Kept until the descriptor is closed; an n of 0 is the end of the input and leaves error at
    // 0.
    if (n < 0) error = errno;
    if (n <= 0) break;
    try {
      // The view points into buffer, which the next read overwrites, so take must copy what it
      // keeps.
      take(std::string_view(buffer).substr(0, static_cast<size_t>(n)));
    } catch (...) {
      // Standard input was not opened here, so it is left open.
      if (fd != STDIN_FILENO) ::close(fd);
      throw;
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (error != 0) CannotRead(path, std::strerror(error));
}

std::string ReadWholeHostFile(const std::string& path) {
  std::string bytes;
  ReadHostFile(path, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

void WriteHostFile(const std::string& path, std::string_view bytes) {
  const auto cannot = [&path](int error) {
    throw PictureError("cannot write " + path + ": " + std::strerror(error));
  };
  // A name of its own beside the target, never one a planted file holds.
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part",
                  static_cast<unsigned>(random()));
    temporary = path + suffix;
    fd = ::open(temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a taken name is worth another try, and the hundredth (attempt 99) is the last.
    if (fd < 0 && (errno != EEXIST || attempt == 99)) cannot(errno);
  }
  int error = 0;
  for (size_t at = 0; at < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // A write of 0 bytes sets no errno; EIO ends the loop, which would otherwise repeat without
    // progress.
    if (n == 0) error = EIO;
    if (n > 0) at += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // A failed close counts too, but an earlier error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    cannot(error);
  }
}

}  // namespace morlaven::picture
