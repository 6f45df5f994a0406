#pragma once
// Cursor-based console output on page 0, and its text functions.
// The system's own: 16-bit arguments taken by reference (a routine reads
// and writes its caller's variables), kept as they are (ARCHITECTURE.md).

#include <cstdint>

#include "platform/pc/display.h"
#include "platform/text.h"

namespace morlaven::screen {

class Console {
 public:
  // Takes the console cursor from the firmware's cursor of page 0; a cursor
  // on row 25 becomes row 24 and the first console operation scrolls.
  explicit Console(platform::Display& display);

  // Invalid arguments raise error 5 before anything changes.
  void MoveCursor(const int16_t& row, const int16_t& column);
  void SetCursorVisible(const int16_t& visible);
  void SetColors(const int16_t& foreground, const int16_t& background);
  void WriteText(const Text& text, bool lineEnd);
  void WriteNumber(const int16_t& value, bool lineEnd);
  void WriteNumber(const int32_t& value, bool lineEnd);
  void WriteNumber(const float& value, bool lineEnd);
  void WriteFormatted(const Text& picture, const float& value, bool lineEnd);

  // Console state: row 1-25, column 1-81 (81: past the last column).
  int16_t row() const { return row_; }
  int16_t column() const { return column_; }
  int16_t foreground() const { return foreground_; }
  int16_t background() const { return background_; }
  uint8_t attribute() const { return attribute_; }
  bool cursorVisible() const { return cursorVisible_; }

  platform::Display& display() { return display_; }

  // At exit: the text cursor in the shape it had when the console was made,
  // at the console cursor (column 80 while past the end).
  void RestoreCursor();

 private:
  // The first console operation: takes the terminal over, loads the
  // palette, hides the text cursor and does a scroll left pending.
  void Start();
  void SyncCursor();
  void Scroll();
  void LineEnd();
  // Stores one character at the console cursor (line end first at 81).
  void Put(char character);

  platform::Display& display_;
  int16_t row_ = 1;
  int16_t column_ = 1;
  int16_t foreground_ = 7;
  int16_t background_ = 0;
  uint8_t attribute_ = 0x07;
  bool cursorVisible_ = false;
  bool started_ = false;
  bool scrollPending_ = false;
  uint16_t startCursorShape_ = 0x0607;
};

// Text functions; negative counts, an empty character text and codes outside
// 0-255 raise error 5.
Text RepeatChar(const int16_t& count, const int16_t& code);
Text RepeatChar(const int16_t& count, const Text& character);
Text Spaces(const int16_t& count);
Text CharText(const int16_t& code);
Text UpperCase(const Text& text);

}  // namespace morlaven::screen
