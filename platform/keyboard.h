#pragma once
// Keyboard and timer: the pause, and the fatal report's key prompt.

#include <cstdint>
#include <vector>

#include "platform/presentation.h"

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

// The pause's length in timer ticks: 18.2 a second, whole ticks (5 s = 91;
// none for 0 or less).
int64_t PauseTicks(int32_t seconds);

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

// Nobody can press a key: every pause returns at once.
class HeadlessKeyboard final : public Keyboard {
 public:
  void Pause(int32_t) override {}
};

// For in-process tests: returns at once and records what was asked.
class FakeKeyboard final : public Keyboard {
 public:
  void Pause(int32_t seconds) override { pauses.push_back(seconds); }
  std::vector<int32_t> pauses;
};

// The fatal report's prompt, for when standard input and standard output
// are both terminals: a short fixed delay, the keyboard buffer emptied, then
// one key read from standard input without being shown. The terminal modes
// it changes are restored on every path, signals included (and set again
// after a stop). Called before the presenter takes the terminal over.
void WaitForAnyKey();

}  // namespace morlaven::platform
