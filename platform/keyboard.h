#pragma once
// Keyboard and timer: the pause, and the fatal report's key prompt.

#include <cstdint>

namespace morlaven::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits `seconds` seconds counted in ticks of 18.2 a second (5 s = 91
  // ticks), or until a key-down, whichever comes first. The key is not
  // read: it stays queued for whatever reads the keyboard next. A key
  // already waiting ends the pause at once. Headless: returns at once.
  virtual void Pause(int32_t seconds) = 0;
};

// The fatal report's prompt, for when standard input and standard output
// are both terminals: a short fixed delay, the keyboard buffer emptied, then
// one key read from standard input without being shown. The terminal modes
// it changes are restored on every path, signals included.
void WaitForAnyKey();

}  // namespace morlaven::platform
