#pragma once
// The keyboard on the controlling terminal: the pause, and the fatal
// report's key prompt.

#include <cstdint>

#include "platform/pc/keyboard.h"
#include "platform/pc/presentation.h"

namespace morlaven::platform {

// Watches the terminal `fd` with poll() without reading it. The frame that
// is due is sent first (Flush), and the presentation may redraw meanwhile.
class TerminalKeyboard final : public Keyboard {
 public:
  TerminalKeyboard(Presentation& presentation, int fd)
      : presentation_(presentation), fd_(fd) {}
  void Pause(int32_t seconds) override;

 private:
  Presentation& presentation_;
  int fd_;
};

// The fatal report's prompt, for when standard input and standard output
// are both terminals: a short fixed delay, the keyboard buffer emptied, then
// one key read from standard input without being shown. The terminal modes
// it changes are restored on every path, signals included (and set again
// after a stop). Called before the presenter takes the terminal over.
void WaitForAnyKey();

}  // namespace morlaven::platform
