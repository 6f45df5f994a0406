#include "platform/terminal/escape_writer.h"

#include <algorithm>
#include <utility>

#include "platform/pc/cp437.h"
#include "platform/pc/palette.h"

namespace morlaven::platform {

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += digits[--n];
}

std::string EscapeWriter::Take() {
  std::string taken = std::move(out_);
  out_.clear();
  return taken;
}

void EscapeWriter::Forget() {
  row_ = -1;
  column_ = -1;
  sgr_ = -1;
}

void EscapeWriter::Home() {
  row_ = 0;
  column_ = 0;
  sgr_ = -1;
}

namespace {

// A monochrome display shows nothing of a black foreground on black (00h,
// 08h, 80h, 88h).
bool Hidden(uint8_t attribute) { return (attribute & 0x77) == 0; }

}  // namespace

std::string EscapeWriter::GlyphBytes(uint8_t character,
                                     uint8_t attribute) const {
  if (options_.mono && Hidden(attribute)) character = ' ';
  if (options_.utf8) return Cp437Utf8(character);
  if (options_.glyphs != nullptr) {
    return std::string(1, options_.glyphs->bytes[character]);
  }
  return std::string(1, Cp437RawByte(character));
}

void EscapeWriter::Glyph(uint8_t character, uint8_t attribute) {
  out_ += GlyphBytes(character, attribute);
  if (!options_.utf8 && options_.glyphs != nullptr &&
      options_.glyphs->standIn[character] &&
      !(options_.mono && Hidden(attribute))) {
    ++standInsSent_;
  }
}

std::string EscapeWriter::MonoParameters(uint8_t attribute) const {
  if (Hidden(attribute)) return "";
  std::string out;
  // Reverse is a black foreground on grey; underline a blue foreground.
  if ((attribute & 0x08) != 0) out += ";1";
  if ((attribute & 0x77) == 0x70) {
    out += ";7";
  } else if ((attribute & 0x07) == 1 && options_.underline) {
    out += ";4";
  }
  if ((attribute & 0x80) != 0) out += ";5";
  return out;
}

bool EscapeWriter::SgrDiffers(uint8_t attribute) const {
  if (sgr_ < 0) return true;
  if (!options_.mono) return attribute != sgr_;
  return MonoParameters(attribute) !=
         MonoParameters(static_cast<uint8_t>(sgr_));
}

void EscapeWriter::Cell(int row, int column, uint8_t character,
                        uint8_t attribute, const Settled* settled) {
  if (row != row_ || column != column_) Move(row, column, settled);
  if (SgrDiffers(attribute)) Attribute(attribute);
  Glyph(character, attribute);
  // With autowrap off the cursor stays on the last column, on some
  // terminals with a pending wrap: treat it as unknown there.
  column_ = column + 1 < columns_ ? column + 1 : -1;
}

std::string EscapeWriter::Forward(int row, int from, int to,
                                  const Settled* settled) const {
  // Cursor forward; a count of 1 is left out.
  std::string best = "\x1b[";
  if (to - from > 1) AppendNumber(best, to - from);
  best += 'C';
  // The cells passed over sent again, where the terminal shows them in the
  // current colours already: cheaper for a short gap.
  if (sgr_ >= 0 && settled != nullptr) {
    std::string again;
    for (int column = from; column < to && again.size() < best.size();
         ++column) {
      const uint8_t* cell = settled->Cell(row, column);
      if (cell == nullptr || SgrDiffers(cell[1])) {
        again.clear();
        break;
      }
      again += GlyphBytes(cell[0], cell[1]);
      if (column + 1 == to && again.size() < best.size()) best = again;
    }
  }
  // Tab stops every eight columns (as every terminal starts, and as the
  // terminal libraries assume), then back with a backspace or on.
  if (controls_.tabsMove) {
    std::string tabs;
    for (int stop = (from / 8 + 1) * 8; stop < columns_ && stop - to < 3;
         stop += 8) {
      tabs += '\t';
      if (tabs.size() >= best.size()) break;
      std::string rest = tabs;
      if (stop > to) {
        rest.append(static_cast<std::size_t>(stop - to), '\b');
      } else if (stop < to) {
        rest += "\x1b[";
        if (to - stop > 1) AppendNumber(rest, to - stop);
        rest += 'C';
      }
      if (rest.size() < best.size()) best = rest;
    }
  }
  return best;
}

void EscapeWriter::Move(int row, int column, const Settled* settled) {
  // A full position; a column of 1 is left out.
  std::string best = "\x1b[";
  AppendNumber(best, row + 1);
  if (column > 0) {
    best += ';';
    AppendNumber(best, column + 1);
  }
  best += 'H';
  if (row == row_ && column_ >= 0 && column > column_) {
    std::string forward = Forward(row, column_, column, settled);
    if (forward.size() < best.size()) best = forward;
  }
  // A carriage return and line feeds down to the row, then on.
  if (controls_.lineControls && row_ >= 0 && row >= row_ && row - row_ <= 2 &&
      (row > row_ || column_ < 0 || column < column_)) {
    // Where the driver sends a line feed as CR LF, the line feed alone.
    std::string down = controls_.newlineReturns && row > row_ ? "" : "\r";
    down.append(static_cast<std::size_t>(row - row_), '\n');
    if (column > 0) down += Forward(row, 0, column, settled);
    const std::size_t sent =
        down.size() +
        (controls_.newlineReturns ? static_cast<std::size_t>(row - row_) : 0);
    if (sent < best.size()) best = down;
  }
  out_ += best;
  row_ = row;
  column_ = column;
}

std::string EscapeWriter::Colour(bool background, uint8_t colour) const {
  std::string out;
  if (options_.colour == ColourMode::kTrueColour) {
    uint32_t rgb = PcColourRgb(colour);
    out += background ? "48;2;" : "38;2;";
    AppendNumber(out, static_cast<int>((rgb >> 16) & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>((rgb >> 8) & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>(rgb & 0xFF));
  } else if (background) {
    AppendNumber(out, 40 + PcColourToAnsi(colour));
  } else {
    // Intensity picks the bright set (90-97).
    AppendNumber(out, (colour < 8 ? 30 : 90) + PcColourToAnsi(colour));
  }
  return out;
}

void EscapeWriter::Attribute(uint8_t attribute) {
  if (options_.mono) {
    // Always afresh: every terminal knows SGR 0, not all of 22, 24, 27.
    out_ += "\x1b[0" + MonoParameters(attribute) + "m";
    sgr_ = attribute;
    return;
  }
  const uint8_t foreground = attribute & 15;
  const uint8_t background = (attribute >> 4) & 7;
  const bool blink = (attribute & 0x80) != 0;
  // Only what changed, where the current colours are known; a blink that
  // ends starts afresh (not every terminal knows SGR 25).
  const bool fresh = sgr_ < 0 || ((sgr_ & 0x80) != 0 && !blink);
  // As many parts to a sequence as its parameters allow; a colour's
  // parameters stay together.
  int parameters = 0;
  auto part = [&](const std::string& text) {
    const int more =
        1 + static_cast<int>(std::count(text.begin(), text.end(), ';'));
    if (parameters == 0 || parameters + more > kMaxSgrParameters) {
      if (parameters > 0) out_ += 'm';
      out_ += "\x1b[";
      parameters = 0;
    } else {
      out_ += ';';
    }
    out_ += text;
    parameters += more;
  };
  if (fresh) part(std::string(1, '0'));
  if (fresh || foreground != (sgr_ & 15)) part(Colour(false, foreground));
  if (fresh || background != ((sgr_ >> 4) & 7)) {
    part(Colour(true, background));
  }
  if (blink && (fresh || (sgr_ & 0x80) == 0)) part(std::string(1, '5'));
  if (parameters > 0) out_ += 'm';
  sgr_ = attribute;
}

std::size_t EscapeWriter::EraseSize(int count) {
  std::string erase;
  AppendNumber(erase, count);
  return erase.size() + 3;
}

void EscapeWriter::Erase(int count) {
  out_ += "\x1b[";
  AppendNumber(out_, count);
  out_ += 'X';
}

void EscapeWriter::Notice(int row, const std::string& text) {
  Move(row, 0);
  // Reverse video in the terminal's own colours.
  out_ += "\x1b[0;7m";
  out_ += text;
  Forget();
}

void EscapeWriter::ShowCursor(bool shown) {
  out_ += shown ? "\x1b[?25h" : "\x1b[?25l";
}

}  // namespace morlaven::platform
