#pragma once
// An emulated display on the stepping pulse clock, for in-process screen
// tests: rows and columns counted from 1, as the screen routines count them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/text.h"

namespace morlaven::test {

class EmulatedScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  platform::SteppingPulseClock clock;
  platform::Display display{clock};

  // Byte offset of a cell of page 0 (colour memory).
  static size_t Offset(int row, int column) {
    return static_cast<size_t>(((row - 1) * kColumns + (column - 1)) * 2);
  }

  uint8_t Char(int row, int column) const {
    return display.Page0()[Offset(row, column)];
  }
  uint8_t Attr(int row, int column) const {
    return display.Page0()[Offset(row, column) + 1];
  }

  // The 80 characters of a row, CP437 bytes as they stand.
  Text RowText(int row) const {
    Text text;
    for (int column = 1; column <= kColumns; ++column) {
      text += static_cast<char>(Char(row, column));
    }
    return text;
  }
  // The 80 attributes of a row as 160 upper-case hex digits.
  std::string RowAttrs(int row) const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
      text += kHex[Attr(row, column) >> 4];
      text += kHex[Attr(row, column) & 15];
    }
    return text;
  }
  // All 25 rows of characters.
  std::vector<Text> Rows() const {
    std::vector<Text> rows;
    for (int row = 1; row <= kRows; ++row) rows.push_back(RowText(row));
    return rows;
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
