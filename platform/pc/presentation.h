#pragma once
// What shows the emulated display to a person. The terminal presenter
// implements these hooks; a headless run uses one without a terminal. Only a
// display made without a presentation gets this no-op base.

namespace morlaven::platform {

class Presentation {
 public:
  virtual ~Presentation() = default;
  // Called by the console at its first operation: take the terminal over.
  virtual void TakeOver() {}
  // Called from inside retrace waits and from the copy loop: may send a
  // frame if one is due (at most about 60 a second). Must be cheap when
  // none is due.
  virtual void Idle() {}
  // Send a frame now: called at the start of every pause.
  virtual void Flush() {}
  // Called by main at the end of the run: last frame, terminal modes,
  // colours and cursor restored.
  virtual void Restore() {}
  // True when nobody can see the screen: every wait is skipped.
  virtual bool Headless() const { return true; }
};

}  // namespace morlaven::platform
