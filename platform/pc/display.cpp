#include "platform/pc/display.h"

#include <chrono>

namespace morlaven::platform {

namespace {

// Standard horizontal scan rate of the colour adapter.
constexpr uint64_t kPulsesPerSecond = 15700;
constexpr uint64_t kNanosPerSecond = 1000000000;
// Share of each pulse period during which the retrace bit reads 1, in the
// scaled units of PulsePhase::withinScaled.
constexpr uint64_t kRetraceShareScaled = kNanosPerSecond / 4;

// Presentation of a display made without one: nobody sees it.
Presentation& NoPresentation() {
  static Presentation none;
  return none;
}

// Pulse periods elapsed and the position within the current one, both in
// units of 1/kPulsesPerSecond ns, kept exact without 128-bit arithmetic.
struct PulsePhase {
  uint64_t pulses;
  uint64_t withinScaled;  // 0 .. kNanosPerSecond - 1
};

PulsePhase PhaseSince(int64_t startNanos) {
  const int64_t now = SteadyNanos();
  const uint64_t elapsed =
      now > startNanos ? static_cast<uint64_t>(now - startNanos) : 0;
  const uint64_t seconds = elapsed / kNanosPerSecond;
  const uint64_t scaled = (elapsed % kNanosPerSecond) * kPulsesPerSecond;
  return {seconds * kPulsesPerSecond + scaled / kNanosPerSecond,
          scaled % kNanosPerSecond};
}

}  // namespace

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each read observes the bit at the current half pulse and then moves time
// on by half a pulse: 0, 1, 0, 1, ... so a wait for 0 then 1 takes exactly
// one pulse.
bool SteppingPulseClock::ReadRetraceBit() {
  const bool bit = (halfPulses_ & 1) != 0;
  ++halfPulses_;
  return bit;
}

uint64_t SteppingPulseClock::Pulses() const { return halfPulses_ / 2; }

RealPulseClock::RealPulseClock() : startNanos_(SteadyNanos()) {}

// The bit rises at the start of every pulse period and reads 1 for its
// first quarter, the retrace.
bool RealPulseClock::ReadRetraceBit() {
  return PhaseSince(startNanos_).withinScaled < kRetraceShareScaled;
}

uint64_t RealPulseClock::Pulses() const {
  return PhaseSince(startNanos_).pulses;
}

Display::Display(PulseClock& clock, Presentation* presentation)
    : clock_(clock),
      presentation_(presentation != nullptr ? presentation
                                            : &NoPresentation()) {
  for (uint32_t i = 0; i < memory_.size(); i += 2) {
    memory_[i] = 32;
    memory_[i + 1] = 0x07;
  }
}

uint8_t* Display::Memory(uint16_t segment) {
  if (segment == kMonoSegment) return memory_.data();
  if (segment == kColourSegment) return memory_.data() + kSegmentBytes;
  return nullptr;
}

const uint8_t* Display::Memory(uint16_t segment) const {
  if (segment == kMonoSegment) return memory_.data();
  if (segment == kColourSegment) return memory_.data() + kSegmentBytes;
  return nullptr;
}

uint8_t* Display::TextMemory() {
  return Memory(MonoAdapter() ? kMonoSegment : kColourSegment);
}

uint8_t Display::ReadPort(uint16_t port) {
  // Only the adapter that the firmware's CRT port names answers.
  if (port != static_cast<uint16_t>(firmware_.crtPort + 6)) return 0xFF;
  // Retrace waits are the program's idle time: the presentation may send a
  // frame here.
  presentation_->Idle();
  const bool retrace = clock_.ReadRetraceBit();
  // Bits 4-7 unused and set; bit 3 (vertical retrace) is not modelled.
  return static_cast<uint8_t>(0xF0 | (retrace ? 0x01 : 0x00));
}

void Display::SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  if (page >= firmware_.cursorRow.size()) return;
  firmware_.cursorRow[page] = row;
  firmware_.cursorColumn[page] = column;
}

void Display::SetCursorShape(uint16_t shape) { firmware_.cursorShape = shape; }

void Display::ScrollUp(uint8_t page, uint8_t lines, uint8_t top, uint8_t left,
                       uint8_t bottom, uint8_t right, uint8_t attribute) {
  const uint8_t columns = firmware_.columns;
  if (columns == 0) return;
  // The firmware clips the window to the screen.
  if (bottom >= kScreenRows) bottom = kScreenRows - 1;
  if (right >= columns) right = static_cast<uint8_t>(columns - 1);
  if (top > bottom || left > right) return;
  const uint8_t height = static_cast<uint8_t>(bottom - top + 1);
  if (lines == 0 || lines > height) lines = height;

  uint8_t* base = TextMemory();
  const uint32_t pageStart =
      MonoAdapter() ? 0 : static_cast<uint32_t>(page & 7) * firmware_.pageSize;
  // Byte `index` of the cell at (row, column), kept inside the memory.
  auto byte = [&](uint32_t row, uint32_t column, uint32_t index) -> uint8_t& {
    return base[(pageStart + (row * columns + column) * 2 + index) %
                kSegmentBytes];
  };
  for (uint32_t row = top; row <= bottom; ++row) {
    const uint32_t from = row + lines;
    for (uint32_t column = left; column <= right; ++column) {
      for (uint32_t index = 0; index < 2; ++index) {
        const uint8_t blank = index == 0 ? uint8_t{32} : attribute;
        byte(row, column, index) =
            from <= bottom ? byte(from, column, index) : blank;
      }
    }
  }
}

}  // namespace morlaven::platform
