#include "screen/console.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/error.h"

namespace morlaven::screen {

namespace {

using platform::Display;

constexpr int16_t kScreenRows = Display::kScreenRows;
constexpr int16_t kLastTextRow = kScreenRows - 1;  // row 25 never scrolls
constexpr int16_t kLineWidth = Display::kScreenColumns;
constexpr int16_t kPastEnd = kLineWidth + 1;

void Invalid() { Raise(err::kIllegalFunctionCall); }

// Digits of a whole number with "-" in front when negative.
std::string WholeText(double whole) {
  if (whole == 0) return "0";  // also -0
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  return buffer;
}

// Single precision to seven significant digits: a whole number of at most
// seven digits as an integer, else fixed or exponent form as %G picks them,
// without the leading zero of a fraction (".5").
std::string SingleText(float value) {
  const double v = value;
  if (std::isfinite(v) && std::fabs(v) < 1e7 && std::trunc(v) == v) {
    return WholeText(v);
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.7G", v);
  std::string text = buffer;
  if (text.starts_with("0.")) text.erase(0, 1);
  if (text.starts_with("-0.")) text.erase(1, 1);
  return text;
}

// The number text: a sign position, the digits, one blank.
Text NumberText(const std::string& digits) {
  if (!digits.empty() && digits[0] == '-') return digits + " ";
  return " " + digits + " ";
}

}  // namespace

Console::Console(Display& display) : display_(display) {
  const platform::Firmware& firmware = display_.firmware();
  startCursorShape_ = firmware.cursorShape;
  // The firmware counts from 0; a cursor off the 80 x 25 screen is taken to
  // its nearest edge.
  const int16_t row = static_cast<int16_t>(firmware.cursorRow[0] + 1);
  const int16_t column = static_cast<int16_t>(firmware.cursorColumn[0] + 1);
  row_ = row < kScreenRows ? row : kScreenRows;
  column_ = column < kLineWidth ? column : kLineWidth;
  if (row_ == kScreenRows) {
    // Row 25 lies below the text area: the first operation scrolls.
    row_ = kLastTextRow;
    scrollPending_ = true;
  }
}

void Console::Start() {
  if (started_) return;
  started_ = true;
  // Nothing reaches the terminal before this point, so a fatal report
  // before the first console operation reads as plain output.
  display_.presentation().TakeOver();
  display_.LoadPalette();
  cursorVisible_ = false;
  display_.SetCursorShape(startCursorShape_ | Display::kHiddenCursor);
  if (scrollPending_) {
    scrollPending_ = false;
    Scroll();
  }
  SyncCursor();
}

void Console::SyncCursor() {
  // Past the last column the cursor stands in column 80.
  const int16_t column = column_ < kLineWidth ? column_ : kLineWidth;
  display_.SetCursorPosition(0, static_cast<uint8_t>(row_ - 1),
                             static_cast<uint8_t>(column - 1));
}

// The console writes page 0, so it scrolls page 0, whatever page the
// firmware has active.
void Console::Scroll() {
  display_.ScrollUp(0, 1, 0, 0, kLastTextRow - 1, kLineWidth - 1, attribute_);
}

void Console::LineEnd() {
  column_ = 1;
  if (row_ >= kLastTextRow) {
    Scroll();
    row_ = kLastTextRow;
  } else {
    ++row_;
  }
}

void Console::Put(char character) {
  if (column_ == kPastEnd) LineEnd();
  // The memory the firmware scrolls and the cell routines write: B000h on
  // the monochrome adapter.
  uint8_t* cell =
      display_.TextMemory() + ((row_ - 1) * kLineWidth + (column_ - 1)) * 2;
  cell[0] = static_cast<uint8_t>(character);
  cell[1] = attribute_;
  ++column_;
}

void Console::MoveCursor(const int16_t& row, const int16_t& column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kLineWidth) {
    Invalid();
  }
  Start();
  row_ = row;
  column_ = column;
  SyncCursor();
}

void Console::SetCursorVisible(const int16_t& visible) {
  if (visible != 0 && visible != 1) Invalid();
  const bool show = visible == 1;
  Start();
  cursorVisible_ = show;
  const auto shape =
      static_cast<uint16_t>(show ? startCursorShape_ & ~Display::kHiddenCursor
                                 : startCursorShape_ | Display::kHiddenCursor);
  display_.SetCursorShape(shape);
}

void Console::SetColors(const int16_t& foreground, const int16_t& background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    Invalid();
  }
  Start();
  foreground_ = foreground;
  background_ = background;
  // Only background bits 0-2 reach the attribute, unlike MakeAttr; bit 4
  // of the foreground is the blink bit.
  attribute_ = static_cast<uint8_t>(
      (foreground_ & 15) | (foreground_ & 16) << 3 | (background_ & 7) << 4);
}

void Console::WriteText(const Text& text, bool lineEnd) {
  Start();
  // Fit rule: a text that would run past column 80 starts on the next row,
  // unless it already starts in column 1.
  if (column_ > 1 && text.size() > static_cast<size_t>(kPastEnd - column_)) {
    LineEnd();
  }
  for (const char character : text) Put(character);
  if (lineEnd) LineEnd();
  SyncCursor();
}

void Console::WriteNumber(const int16_t& value, bool lineEnd) {
  WriteNumber(int32_t{value}, lineEnd);
}

void Console::WriteNumber(const int32_t& value, bool lineEnd) {
  WriteText(NumberText(std::to_string(value)), lineEnd);
}

void Console::WriteNumber(const float& value, bool lineEnd) {
  WriteText(NumberText(SingleText(value)), lineEnd);
}

void Console::WriteFormatted(const Text& picture, const float& value,
                             bool lineEnd) {
  Start();
  // Halves go away from zero.
  const std::string digits = WholeText(std::round(static_cast<double>(value)));
  size_t i = 0;
  while (i < picture.size()) {
    if (picture[i] != '#') {
      Put(picture[i++]);
      continue;
    }
    size_t width = 0;
    while (i < picture.size() && picture[i] == '#') {
      ++width;
      ++i;
    }
    // A number too wide for its field is shown whole after a "%".
    const Text field = digits.size() > width
                           ? "%" + digits
                           : Text(width - digits.size(), ' ') + digits;
    // No fit rule: the characters go one by one.
    for (const char character : field) Put(character);
  }
  if (lineEnd) LineEnd();
  SyncCursor();
}

void Console::RestoreCursor() {
  display_.SetCursorShape(startCursorShape_);
  SyncCursor();
}

Text RepeatChar(const int16_t& count, const int16_t& code) {
  if (count < 0) Invalid();
  return Text(static_cast<size_t>(count), static_cast<char>(code & 0xFF));
}

Text RepeatChar(const int16_t& count, const Text& character) {
  if (count < 0 || character.empty()) Invalid();
  return Text(static_cast<size_t>(count), character[0]);
}

Text Spaces(const int16_t& count) {
  if (count < 0) Invalid();
  return Text(static_cast<size_t>(count), ' ');
}

Text CharText(const int16_t& code) {
  if (code < 0 || code > 255) Invalid();
  return Text(1, static_cast<char>(code));
}

Text UpperCase(const Text& text) { return UpperAscii(text); }

}  // namespace morlaven::screen
