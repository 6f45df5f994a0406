#include "screen/cells.h"

namespace morlaven::screen {

namespace {

using platform::Display;

// 80 x 25 cells of two bytes: the cells of one page that are on the screen.
constexpr uint16_t kRowBytes = Display::kScreenColumns * 2;
constexpr uint16_t kScreenBytes = Display::kScreenRows * kRowBytes;
constexpr uint16_t kPaintPageBytes = 0x1000;

// One segment of display memory as the routines address it: 16-bit offsets,
// and a store counted only where it falls on the screen of the page that the
// routine works out, so no cell outside the screen is ever written.
class Cells {
 public:
  Cells(Display& display, uint16_t segment, uint16_t pageStart)
      : memory_(display.Memory(segment)), pageStart_(pageStart) {}

  void Store(uint16_t offset, uint8_t character, uint8_t attribute) {
    if (!OnScreen(offset)) return;
    memory_[offset] = character;
    memory_[offset + 1] = attribute;
  }
  void StoreAttribute(uint16_t offset, uint8_t attribute) {
    if (!OnScreen(offset)) return;
    memory_[offset + 1] = attribute;
  }

 private:
  bool OnScreen(uint16_t offset) const {
    const auto inPage = static_cast<uint16_t>(offset - pageStart_);
    return inPage < kScreenBytes && (inPage & 1) == 0 &&
           offset + 1u < Display::kSegmentBytes;
  }

  uint8_t* memory_;
  uint16_t pageStart_;
};

uint16_t StatusPort(const Display& display) {
  return static_cast<uint16_t>(display.firmware().crtPort + 6);
}

uint8_t PortLowByte(const Display& display) {
  return static_cast<uint8_t>(display.firmware().crtPort & 0xFF);
}

// Busy waits on the retrace bit. Masking interrupts has no counterpart here.
void WaitForBit(Display& display, uint16_t port, bool bit) {
  while (((display.ReadPort(port) & 1) != 0) != bit) {
  }
}

// One horizontal pulse: the bit read 0, then 1.
void WaitForPulse(Display& display, uint16_t port) {
  WaitForBit(display, port, false);
  WaitForBit(display, port, true);
}

}  // namespace

void MakeAttr(const int16_t& foreground, const int16_t& background,
              int16_t& attribute) {
  // Unlike the console's attribute, all four background bits reach bits 4-7,
  // so backgrounds 8-15 also set the blink bit.
  attribute = static_cast<int16_t>((background & 15) * 16 |
                                   (foreground & 16) * 8 | (foreground & 15));
}

void PutText(Display& display, const Text& text, const int16_t& row,
             const int16_t& column, const int16_t& attribute,
             const int16_t& page, const int16_t& fastWrite) {
  if (text.empty()) return;
  const platform::Firmware& firmware = display.firmware();
  auto offset =
      static_cast<uint16_t>(((row - 1) * firmware.columns + (column - 1)) * 2);
  // This routine's own test: monochrome only on the exact low byte B4h.
  const bool mono = PortLowByte(display) == 0xB4;
  uint16_t pageStart = 0;
  if (!mono) {
    pageStart =
        static_cast<uint16_t>(firmware.pageSize * static_cast<uint16_t>(page));
    offset = static_cast<uint16_t>(offset + pageStart);
  }
  const bool wait = !mono && fastWrite == 0;
  const uint16_t port = StatusPort(display);
  Cells cells(display, mono ? Display::kMonoSegment : Display::kColourSegment,
              pageStart);
  const auto attributeByte = static_cast<uint8_t>(attribute & 0xFF);
  for (const char character : text) {
    if (wait) WaitForPulse(display, port);
    cells.Store(offset, static_cast<uint8_t>(character), attributeByte);
    offset = static_cast<uint16_t>(offset + 2);
  }
}

void PaintAttr(Display& display, const int16_t& top, const int16_t& left,
               const int16_t& bottom, const int16_t& right,
               const int16_t& attribute, const int16_t& page,
               const int16_t& fastWrite) {
  const auto rows = static_cast<uint8_t>(bottom - top + 1);
  const auto columns = static_cast<uint8_t>(right - left + 1);
  // This routine's own test: colour only on the exact low byte D4h.
  const bool colour = PortLowByte(display) == 0xD4;
  const auto pageStart =
      colour
          ? static_cast<uint16_t>(static_cast<uint16_t>(page) * kPaintPageBytes)
          : uint16_t{0};
  const bool wait = colour && (fastWrite & 0xFF) == 0;
  const uint16_t port = StatusPort(display);
  Cells cells(display, colour ? Display::kColourSegment : Display::kMonoSegment,
              pageStart);
  const auto attributeByte = static_cast<uint8_t>(attribute & 0xFF);
  // Rows are 160 bytes apart whatever the firmware's column count says.
  auto rowStart =
      static_cast<uint16_t>(pageStart + (top - 1) * kRowBytes + (left - 1) * 2);
  for (uint8_t r = rows; r != 0; --r) {
    uint16_t offset = rowStart;
    for (uint8_t c = columns; c != 0; --c) {
      if (wait) WaitForPulse(display, port);
      cells.StoreAttribute(offset, attributeByte);
      offset = static_cast<uint16_t>(offset + 2);
    }
    rowStart = static_cast<uint16_t>(rowStart + kRowBytes);
  }
}

void DissolveClear(Display& display, const int16_t& attribute) {
  const platform::Firmware& firmware = display.firmware();
  // Worked out on every call. The original divides into an 8-bit quotient,
  // which faults on 0 columns or a quotient above 255; such a display is
  // left as it is.
  if (firmware.columns == 0 || firmware.pageSize / firmware.columns > 255) {
    return;
  }
  const auto rows =
      static_cast<uint8_t>(firmware.pageSize / firmware.columns / 2);
  const auto count = static_cast<uint16_t>(rows * 10);
  const bool colour = PortLowByte(display) == 0xD4;
  const uint16_t port = StatusPort(display);
  Cells cells(display, colour ? Display::kColourSegment : Display::kMonoSegment,
              0);
  const auto attributeByte = static_cast<uint8_t>(attribute & 0xFF);
  // Within each block of eight columns the blank closes in from both edges.
  constexpr uint16_t kPassOrder[] = {0, 7, 1, 6, 2, 5, 3, 4};
  for (const uint16_t pass : kPassOrder) {
    for (uint16_t i = 0; i < count; ++i) {
      const auto cell = static_cast<uint16_t>(pass + 8 * i);
      // Four pulses a cell on every display: the waits are the clock.
      for (int pulse = 0; pulse < 4; ++pulse) WaitForPulse(display, port);
      cells.Store(static_cast<uint16_t>(cell * 2), 32, attributeByte);
    }
  }
}

void RetraceDelay(Display& display, const int32_t& count) {
  // A count of 0 (or below) returns at once.
  const uint16_t port = StatusPort(display);
  for (int32_t i = 0; i < count; ++i) WaitForPulse(display, port);
}

}  // namespace morlaven::screen
