#pragma once
// What a signal or a stop sends to the terminal, handed to the handlers of
// platform/signals beforehand: they write it without building anything.

#include <termios.h>

#include <string>

#include "platform/terminal/terminal_modes.h"

namespace morlaven::platform {

// After a signal or a stop the shell speaks next: the give-back, the cursor
// on column 1 of a fresh line below the picture (the notice's row, emptied,
// where there was one), in the terminal's own colours.
std::string SignalRestoreBytes(const GiveBack& state);

// The handlers' copies for the terminal `fd`.
class SignalBytes {
 public:
  // A continue sends `takeOver` and sets `modes` (nullptr: none).
  static void Arm(int fd, const std::string& takeOver,
                  const struct termios* modes);
  // Built afresh every frame: the bytes depend on the terminal's size and
  // on the rows the picture leaves blank.
  static void Update(int fd, const GiveBack& state);
  // The terminal is given back: nothing left for the handlers to do.
  static void Disarm();
};

}  // namespace morlaven::platform
