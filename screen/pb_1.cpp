// The window module PB_1: DrawWindow.
//
// Every argument is the caller's variable, read through the reference when it
// is needed. Only three things are written back: an out-of-range frameStyle
// becomes 0 before anything is drawn, and title, shadow and explode are reset
// once the call completes, which makes them one-shot options. A raised error
// leaves those three as they were.

#include "screen/pb_1.h"

#include <cstdint>

#include "screen/cells.h"

namespace morlaven::screen {
namespace {

// Coordinates are 16-bit signed integers; sums wrap at 16 bits.
int16_t Add16(int16_t value, int delta) {
  return static_cast<int16_t>(value + delta);
}

constexpr int16_t kTitleColorOfFrame = -1;
constexpr uint8_t kShade = 176;  // ░

// The interior being drawn in the present step.
struct Rectangle {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;

  bool operator==(const Rectangle&) const = default;
};

// The three line texts of a frame style: each line starts at column
// left - 1; the middle line carries the interior's blanks.
struct FrameLines {
  Text top;
  Text middle;
  Text bottom;
};

Text Framed(uint8_t leftCode, const Text& run, uint8_t rightCode) {
  return Text(1, static_cast<char>(leftCode)) + run +
         Text(1, static_cast<char>(rightCode));
}

FrameLines BuildLines(int16_t frameStyle, const Text& frameChar,
                      int16_t width) {
  const int16_t outerWidth = Add16(width, 2);
  switch (frameStyle) {
    case 1:
      return {Framed(218, RepeatChar(width, 196), 191),
              Framed(179, Spaces(width), 179),
              Framed(192, RepeatChar(width, 196), 217)};
    case 2:
      return {Framed(201, RepeatChar(width, 205), 187),
              Framed(186, Spaces(width), 186),
              Framed(200, RepeatChar(width, 205), 188)};
    case 3:
      return {Framed(214, RepeatChar(width, 196), 183),
              Framed(186, Spaces(width), 186),
              Framed(211, RepeatChar(width, 196), 189)};
    case 4:
      return {Framed(213, RepeatChar(width, 205), 184),
              Framed(179, Spaces(width), 179),
              Framed(212, RepeatChar(width, 205), 190)};
    case 5:
      return {RepeatChar(outerWidth, 220), Framed(221, Spaces(width), 222),
              RepeatChar(outerWidth, 223)};
    case 6: {
      // The whole frameChar text at both ends, its first character in the
      // run. An empty frameChar has no first character: RepeatChar raises
      // error 5 while the top line is built, before any cell is written.
      const Text edge = frameChar + RepeatChar(width, frameChar) + frameChar;
      return {edge, frameChar + Spaces(width) + frameChar, edge};
    }
    default:
      return {Spaces(outerWidth), Spaces(outerWidth), Spaces(outerWidth)};
  }
}

struct Arguments {
  int16_t& frameStyle;
  const Text& frameChar;
  const int16_t& foreColor;
  const int16_t& backColor;
  const int16_t& shadow;
  const int16_t& titleColor;
  const Text& title;
  const int16_t& page;
  const int16_t& fastWrite;
};

// Draws the frame, the blanked interior, the title and the shadow of one
// step at the current rectangle. The title-colour flag belongs to the call:
// a step sets it when it shows a title and titleColor is not -1.
void DrawStep(platform::Display& display, const Rectangle& current,
              const Arguments& a, bool& titleColorFlag) {
  const int16_t ct = current.top;
  const int16_t cl = current.left;
  const int16_t cb = current.bottom;
  const int16_t cr = current.right;
  const int16_t width = Add16(cr, -cl + 1);

  int16_t windowAttr = 0;
  MakeAttr(a.foreColor, a.backColor, windowAttr);

  FrameLines lines = BuildLines(a.frameStyle, a.frameChar, width);

  const bool callerChar = a.frameStyle == 6;
  const Text opening = callerChar ? " " : "[";
  const Text closing = callerChar ? " " : "]";
  const int16_t offset = callerChar ? 3 : 2;

  // Lengths compared as signed numbers: a short top line leaves a negative
  // room, which no title fits. A title that does not fit is left out, never
  // shortened.
  const auto titleLength = static_cast<int64_t>(a.title.size());
  const int64_t room = static_cast<int64_t>(lines.top.size()) - offset - 3;
  if (!a.title.empty() && titleLength <= room) {
    if (a.titleColor != kTitleColorOfFrame) titleColorFlag = true;
    const Text titled = opening + a.title + closing;
    lines.top.replace(static_cast<size_t>(offset - 1), titled.size(), titled);
  }

  const int16_t frameLeft = Add16(cl, -1);
  const int16_t topRow = Add16(ct, -1);
  PutText(display, lines.top, topRow, frameLeft, windowAttr, a.page,
          a.fastWrite);

  if (titleColorFlag) {
    int16_t titleAttr = 0;
    if (a.titleColor < 32) {
      MakeAttr(a.titleColor, a.backColor, titleAttr);
    } else {
      titleAttr = static_cast<int16_t>(a.titleColor & 0xFF);
    }
    const int16_t titleColumn = Add16(frameLeft, offset);
    PutText(display, a.title, topRow, titleColumn, titleAttr, a.page,
            a.fastWrite);
  }

  for (int16_t row = ct; row <= cb; row = Add16(row, 1)) {
    PutText(display, lines.middle, row, frameLeft, windowAttr, a.page,
            a.fastWrite);
  }

  const int16_t bottomRow = Add16(cb, 1);
  PutText(display, lines.bottom, bottomRow, frameLeft, windowAttr, a.page,
          a.fastWrite);

  const int16_t shadow = a.shadow;
  if (shadow == 0) return;

  // The frame's outline moved one row down and two columns sideways; only
  // the cells outside the frame are touched.
  const int16_t shadeRow = Add16(cb, 2);
  if (shadow > 0) {
    // Shade characters in the attribute given by shadow's low 8 bits.
    const Text side = RepeatChar(2, kShade);
    const Text bottom = RepeatChar(Add16(width, 2), kShade);
    const int16_t shadeLeft = Add16(cl, -3);
    for (int16_t row = ct; row <= bottomRow; row = Add16(row, 1)) {
      PutText(display, side, row, shadeLeft, shadow, a.page, a.fastWrite);
    }
    PutText(display, bottom, shadeRow, shadeLeft, shadow, a.page, a.fastWrite);
    return;
  }

  // Attribute-only shadows: black for -1, else dark grey on black.
  int16_t shadowAttr = 0;
  if (shadow != -1) {
    MakeAttr(8, 0, shadowAttr);
  }
  if (shadow >= -2) {
    const int16_t shadeLeft = Add16(cl, -3);
    const int16_t shadeRight = Add16(cl, -2);
    PaintAttr(display, ct, shadeLeft, bottomRow, shadeRight, shadowAttr, a.page,
              a.fastWrite);
    const int16_t rowRight = Add16(cr, -1);
    PaintAttr(display, shadeRow, shadeLeft, shadeRow, rowRight, shadowAttr,
              a.page, a.fastWrite);
  } else {
    const int16_t sideLeft = Add16(cr, 2);
    const int16_t sideRight = Add16(cr, 3);
    PaintAttr(display, ct, sideLeft, shadeRow, sideRight, shadowAttr, a.page,
              a.fastWrite);
    const int16_t rowLeft = Add16(cl, 1);
    const int16_t rowRight = Add16(cr, 2);
    PaintAttr(display, shadeRow, rowLeft, shadeRow, rowRight, shadowAttr,
              a.page, a.fastWrite);
  }
}

}  // namespace

void DrawWindow(Console& console, int16_t& top, int16_t& left, int16_t& bottom,
                int16_t& right, int16_t& frameStyle, Text& frameChar,
                int16_t& foreColor, int16_t& backColor, int16_t& explode,
                int16_t& shadow, int16_t& titleColor, Text& title,
                int16_t& page, int16_t& fastWrite) {
  platform::Display& display = console.display();
  bool titleColorFlag = false;
  console.SetCursorVisible(0);

  if (frameStyle < 0 || frameStyle > 6) frameStyle = 0;

  const Arguments arguments{frameStyle, frameChar, foreColor, backColor, shadow,
                            titleColor, title,     page,      fastWrite};

  if (explode == 0) {
    DrawStep(display, Rectangle{top, left, bottom, right}, arguments,
             titleColorFlag);
  } else {
    const int32_t stepPause = explode > 0 ? explode : 0;
    // Halves truncate toward zero: an odd width starts as its middle column,
    // an even one empty (left one past right); rows likewise. The starting
    // rectangle itself is never drawn.
    const auto halfWidth = static_cast<int16_t>(Add16(right, -left + 1) / 2);
    const auto halfHeight = static_cast<int16_t>(Add16(bottom, -top + 1) / 2);
    Rectangle current{Add16(top, halfHeight), Add16(left, halfWidth),
                      Add16(bottom, -halfHeight), Add16(right, -halfWidth)};
    bool grew = true;
    // Columns grow by 3 and rows by 1 a step until the window is whole. The
    // current rectangle never passes the target, so on every rectangle the
    // callers may pass a pass that grows nothing means the window is whole;
    // stopping there as well keeps an inverted rectangle from looping.
    while (grew) {
      const Rectangle before = current;
      if (left < current.left) {
        current.left = Add16(current.left, -3);
        if (current.left < left) current.left = left;
      }
      if (right > current.right) {
        current.right = Add16(current.right, 3);
        if (current.right > right) current.right = right;
      }
      if (top < current.top) current.top = Add16(current.top, -1);
      if (bottom > current.bottom) current.bottom = Add16(current.bottom, 1);
      DrawStep(display, current, arguments, titleColorFlag);
      RetraceDelay(display, stepPause);
      grew = current != before;
      if (current == Rectangle{top, left, bottom, right}) break;
    }
  }

  title.clear();
  shadow = 0;
  explode = 0;
}

}  // namespace morlaven::screen
