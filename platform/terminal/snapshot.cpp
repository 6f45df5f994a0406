#include "platform/terminal/snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/pc/cp437.h"

namespace morlaven::platform {

namespace {

constexpr int kRows = Display::kScreenRows;
constexpr int kColumns = Display::kScreenColumns;

}  // namespace

Snapshots::Snapshots(std::string path, const TrustedPaths& trusted)
    : path_(std::move(path)), trusted_(trusted) {}

void Snapshots::Take(const char* kind, const Display& display, int16_t row,
                     int16_t column) {
  if (path_.empty()) return;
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
  // or the end of the run comes.
  // Its links are followed by the rule, as the board's are; it may be a
  // pipe or a terminal, but never blocks the run while it is opened.
  int error = 0;
  OpenRefusal refusal;
  const int fd =
      trusted_.Open(path_, O_WRONLY | O_APPEND | O_CREAT, 0666, false, refusal);
  std::FILE* file = fd >= 0 ? fdopen(fd, "ab") : nullptr;
  if (file == nullptr) {
    error = errno;
    if (fd >= 0) close(fd);
  } else {
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
      error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  }
  if (error != 0 && !reported_) {
    reported_ = true;
    const std::string note = RefusalNote(refusal);
    std::fprintf(stderr, "morlaven: cannot write screen dump %s: %s%s%s\n",
                 path_.c_str(), std::strerror(error), note.empty() ? "" : "; ",
                 note.c_str());
  }
}

}  // namespace morlaven::platform
