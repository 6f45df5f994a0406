#pragma once
// MORLAVEN_SCREEN_DUMP: snapshots of page 0 appended to a file.

#include <cstdint>
#include <string>

#include "platform/pc/display.h"
#include "platform/trusted_open.h"

namespace morlaven::platform {

class Snapshots {
 public:
  // An empty path takes no snapshots. Links on the way to the file are
  // followed by the rule of `trusted`.
  explicit Snapshots(std::string path,
                     const TrustedPaths& trusted = TrustedPaths());
  // Appends "--- KIND", 25 glyph lines, 25 attribute lines and
  // "cursor ROW COLUMN". Only a regular file is opened; a descriptor the
  // caller handed over (/dev/fd/N, /dev/stdout) may be a pipe, terminal or
  // socket, and is written without blocking: a reader that takes nothing
  // for kWaitSeconds ends the dump. A file that cannot be written is
  // reported once on standard error; the run goes on.
  void Take(const char* kind, const Display& display, int16_t row,
            int16_t column);

  // Whether snapshots are asked for: what the screen shows may be read.
  bool Asked() const { return !path_.empty(); }

  static constexpr int kWaitSeconds = 5;

 private:
  std::string path_;
  TrustedPaths trusted_;
  bool reported_ = false;
  bool givenUp_ = false;  // a reader stopped taking it
};

}  // namespace morlaven::platform
