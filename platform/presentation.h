#pragma once
// What shows the emulated display to a person. The display and the keyboard
// call these hooks; the terminal presenter implements them, tests and
// headless runs use the no-op base.

namespace morlaven::platform {

class Presentation {
 public:
  virtual ~Presentation() = default;
  // The first console operation: take the terminal over.
  virtual void TakeOver() {}
  // Called from inside retrace waits: may send a frame if one is due
  // (at most about 60 a second). Must be cheap when none is due.
  virtual void Idle() {}
  // Send a frame now: the start of every pause and key wait, and exit.
  virtual void Flush() {}
  // End of the run: last frame, terminal modes, colours and cursor restored.
  virtual void Restore() {}
  // True when nobody can see the screen: every wait is skipped.
  virtual bool Headless() const { return true; }
};

}  // namespace morlaven::platform
