#pragma once
// Keyboard and timer: the pause as the emulated machine sees it.

#include <cstdint>
#include <vector>

#include "platform/pc/presentation.h"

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

}  // namespace morlaven::platform
