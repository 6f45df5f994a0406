#include "platform/terminal/snapshot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/pc/cp437.h"
#include "platform/printable.h"

namespace morlaven::platform {

namespace {

constexpr int kRows = Display::kScreenRows;
constexpr int kColumns = Display::kScreenColumns;

// The descriptor a path of the caller's descriptors names: /dev/fd/N,
// /proc/self/fd/N, /dev/stdout, /dev/stderr; -1 for any other path.
int HandedOver(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string_view head(prefix);
    if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0 ||
        path.size() - head.size() > 6) {
      continue;
    }
    int number = 0;
    for (std::size_t i = head.size(); i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      number = number * 10 + (path[i] - '0');
    }
    return number;
  }
  return -1;
}

// The handed-over descriptor `given`, opened anew for writing without
// blocking, so that the caller's own (shared with its other users) keeps
// its flags. A socket cannot be opened anew: it is written as it is, each
// write asked not to wait. -1 with errno set where it is not open.
int OpenHandedOver(int given, bool& socket) {
  socket = false;
  struct stat st;
  if (fstat(given, &st) != 0) return -1;
  if (S_ISSOCK(st.st_mode)) {
    socket = true;
    return given;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(given);
  return open(self.c_str(),
              O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Writes `bytes` to the non-blocking `fd`, waiting for room at most
// Snapshots::kWaitSeconds in all: 0, the errno of a failed write, or ETIMEDOUT.
int WriteBounded(int fd, std::string_view bytes, bool socket) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(Snapshots::kWaitSeconds);
  while (!bytes.empty()) {
    const ssize_t sent = socket ? send(fd, bytes.data(), bytes.size(),
                                       MSG_DONTWAIT | MSG_NOSIGNAL)
                                : write(fd, bytes.data(), bytes.size());
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

Snapshots::Snapshots(std::string path, const TrustedPaths& trusted)
    : path_(std::move(path)), trusted_(trusted) {}

void Snapshots::Take(const char* kind, const Display& display, int16_t row,
                     int16_t column) {
  if (path_.empty() || givenUp_) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint8_t* page = display.Page0();
  std::string out = "--- ";
  out += kind;
  out += '\n';
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      out += Cp437Utf8(page[(r * kColumns + c) * 2]);
    }
    out += '\n';
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      uint8_t attribute = page[(r * kColumns + c) * 2 + 1];
      out += kHex[attribute >> 4];
      out += kHex[attribute & 15];
    }
    out += '\n';
  }
  out += "cursor " + std::to_string(row) + " " + std::to_string(column) + "\n";

  // Opened for each snapshot, so every one is on disk when the next wait
  // or the end of the run comes. Its links are followed by the rule, as
  // the board's are, and only a regular file is opened: a FIFO or device
  // named as the dump is refused at once. A descriptor the caller handed
  // over (/dev/fd/N) may be a pipe or a terminal.
  int error = 0;
  OpenRefusal refusal;
  int fd = trusted_.Open(path_, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK,
                         0666, true, refusal);
  bool socket = false;
  if (fd < 0 && refusal.why == OpenRefusal::Why::kNotAFile) {
    const int given = HandedOver(path_);
    if (given >= 0) {
      refusal = OpenRefusal();
      fd = OpenHandedOver(given, socket);
      if (fd < 0 && errno == ENXIO) errno = EPIPE;  // a pipe with no reader
    }
  }
  if (fd < 0) {
    error = errno;
  } else {
    error = WriteBounded(fd, out, socket);
    if (error == ETIMEDOUT) givenUp_ = true;
    if (!socket && close(fd) != 0 && error == 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error != 0 && !reported_) {
    reported_ = true;
    const std::string note = RefusalNote(refusal);
    const std::string line =
        "morlaven: cannot write screen dump " + path_ + ": " +
        (error == ETIMEDOUT ? "not taken by its reader within " +
                                  std::to_string(kWaitSeconds) +
                                  " seconds, so no more snapshots "
                                  "are written"
                            : std::string(std::strerror(error))) +
        (note.empty() ? "" : "; " + note);
    std::fprintf(stderr, "%s\n", Printable(line).c_str());
  }
}

}  // namespace morlaven::platform
