#pragma once
// An emulated display on the stepping pulse clock, for in-process screen
// tests: rows and columns counted from 1, as the screen routines count them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/pc/display.h"
#include "platform/text.h"

namespace morlaven::test {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr size_t kPageBytes = kRows * kColumns * 2;

// Readers of a page of colour memory (80 x 25 cells of character and
// attribute), rows and columns counted from 1.
inline size_t CellOffset(int row, int column) {
  return static_cast<size_t>(((row - 1) * kColumns + (column - 1)) * 2);
}
inline uint8_t CellChar(const uint8_t* page, int row, int column) {
  return page[CellOffset(row, column)];
}
inline uint8_t CellAttr(const uint8_t* page, int row, int column) {
  return page[CellOffset(row, column) + 1];
}
// The 80 characters of a row, CP437 bytes as they stand.
inline Text RowText(const uint8_t* page, int row) {
  Text text;
  for (int column = 1; column <= kColumns; ++column) {
    text += static_cast<char>(CellChar(page, row, column));
  }
  return text;
}
// The 80 attributes of a row as 160 upper-case hex digits.
inline std::string RowAttrs(const uint8_t* page, int row) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text += kHex[CellAttr(page, row, column) >> 4];
    text += kHex[CellAttr(page, row, column) & 15];
  }
  return text;
}

class EmulatedScreen {
 public:
  static constexpr int kRows = test::kRows;
  static constexpr int kColumns = test::kColumns;

  platform::SteppingPulseClock clock;
  platform::Display display{clock};

  // Byte offset of a cell of page 0 (colour memory).
  static size_t Offset(int row, int column) { return CellOffset(row, column); }

  uint8_t Char(int row, int column) const {
    return CellChar(display.Page0(), row, column);
  }
  uint8_t Attr(int row, int column) const {
    return CellAttr(display.Page0(), row, column);
  }
  Text RowText(int row) const { return test::RowText(display.Page0(), row); }
  std::string RowAttrs(int row) const {
    return test::RowAttrs(display.Page0(), row);
  }

  // Stores a text straight into page 0, bypassing every routine.
  void Poke(int row, int column, const Text& text, uint8_t attribute) {
    uint8_t* page = display.Memory(platform::Display::kColourSegment);
    size_t offset = Offset(row, column);
    for (const char character : text) {
      page[offset] = static_cast<uint8_t>(character);
      page[offset + 1] = attribute;
      offset += 2;
    }
  }

  // Where the firmware's cursor of page 0 stands, counted from 1.
  int CursorRow() const { return display.firmware().cursorRow[0] + 1; }
  int CursorColumn() const { return display.firmware().cursorColumn[0] + 1; }

  uint64_t Pulses() const { return clock.Pulses(); }
};

// A test fixture owning one emulated screen.
class ScreenTest : public ::testing::Test {
 protected:
  EmulatedScreen screen;
};

}  // namespace morlaven::test
