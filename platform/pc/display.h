#pragma once
// The emulated PC colour text display: firmware data fields, display memory,
// the CRT status register and the firmware display services.

#include <array>
#include <cstdint>

#include "platform/pc/geometry.h"
#include "platform/pc/presentation.h"

namespace morlaven::platform {

// Source of the CRT status register's retrace bit: 15,700 horizontal pulses
// a second. A pulse is one change of the bit from 0 to 1.
class PulseClock {
 public:
  virtual ~PulseClock() = default;
  // The retrace bit as a read of the status register sees it now.
  virtual bool ReadRetraceBit() = 0;
  // Pulses (rising edges) since the clock was made.
  virtual uint64_t Pulses() const = 0;
};

// Fake time for tests and headless runs: time passes only when the status
// register is read, half a pulse a read, so every wait ends at once and the
// pulses it took are counted exactly.
class SteppingPulseClock final : public PulseClock {
 public:
  bool ReadRetraceBit() override;
  uint64_t Pulses() const override;

 private:
  uint64_t halfPulses_ = 0;
};

// Steady time in nanoseconds.
int64_t SteadyNanos();

// Real time from the steady clock, 15,700 pulses a second.
class RealPulseClock final : public PulseClock {
 public:
  RealPulseClock();
  bool ReadRetraceBit() override;
  uint64_t Pulses() const override;

 private:
  int64_t startNanos_;
};

// The firmware data area fields that the screen routines read (0040:xxxx).
struct Firmware {
  uint16_t crtPort = 0x3D4;          // 0040:0063; 3B4h on a monochrome adapter
  uint8_t columns = kScreenColumns;  // 0040:004A
  uint16_t pageSize = 4096;          // 0040:004C
  uint8_t activePage = 0;            // 0040:0062
  // 0040:0050: cursor position per page, counted from 0.
  std::array<uint8_t, 8> cursorRow{};
  std::array<uint8_t, 8> cursorColumn{};
  uint16_t cursorShape = 0x0607;  // 0040:0060: start line high, end line low
};

class Display {
 public:
  static constexpr uint16_t kColourSegment = 0xB800;
  static constexpr uint16_t kMonoSegment = 0xB000;
  static constexpr uint32_t kSegmentBytes = 0x8000;  // 8 pages of 4096
  static constexpr uint16_t kHiddenCursor = 0x2000;  // start line bit 5
  // The text screen (platform/pc/geometry.h).
  static constexpr uint8_t kScreenRows = platform::kScreenRows;
  static constexpr uint8_t kScreenColumns = platform::kScreenColumns;

  // At start every cell of every page is a blank (32) in 07h.
  explicit Display(PulseClock& clock, Presentation* presentation = nullptr);

  Firmware& firmware() { return firmware_; }
  const Firmware& firmware() const { return firmware_; }

  // Display memory of B800h or B000h (kSegmentBytes bytes each): cells in row
  // order, character byte then attribute byte.
  uint8_t* Memory(uint16_t segment);
  const uint8_t* Memory(uint16_t segment) const;
  // Page 0 of the colour memory: what is presented and snapshotted.
  const uint8_t* Page0() const { return Memory(kColourSegment); }
  // The memory of the adapter in use, as the firmware's services find it:
  // B000h when the CRT port's low byte is B4h, else B800h.
  uint8_t* TextMemory();

  // The CRT status register at the firmware's CRT port + 6 (3DAh or 3BAh):
  // bit 0 is the retrace bit of the pulse clock. Also lets the presentation
  // send a frame that is due. Other ports read FFh.
  uint8_t ReadPort(uint16_t port);

  // Firmware display services (rows and columns counted from 0).
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
  void SetCursorShape(uint16_t shape);
  // Scroll a window of `page` up by `lines` (0: blank it), filling with
  // blanks in `attribute`. The monochrome adapter has page 0 only.
  void ScrollUp(uint8_t page, uint8_t lines, uint8_t top, uint8_t left,
                uint8_t bottom, uint8_t right, uint8_t attribute);
  // Load the standard 16-colour text palette with a black border. The
  // emulated adapter's palette; the user's terminal is never reprogrammed.
  void LoadPalette() { paletteLoaded_ = true; }
  bool paletteLoaded() const { return paletteLoaded_; }

  Presentation& presentation() { return *presentation_; }

 private:
  // The firmware's CRT port names the monochrome adapter (low byte B4h).
  bool MonoAdapter() const { return (firmware_.crtPort & 0xFF) == 0xB4; }

  PulseClock& clock_;
  Presentation* presentation_;
  Firmware firmware_;
  bool paletteLoaded_ = false;
  std::array<uint8_t, 2 * kSegmentBytes> memory_;  // B000h then B800h
};

}  // namespace morlaven::platform
