/*
 * Turns the bytes of an ANSI art file into a grid of character cells. Feed hands each byte to
 * Byte, a state machine that draws text through Glyph and passes sequence bytes to SequenceByte,
 * which calls Execute at the final byte. Glyphs and partial erases write through CellAt, which
 * grows the grid and settles the row before the write. Erases of whole rows are only recorded,
 * stamped from clock_; At and Settle compare those stamps with rowTimes_ to decide whether a row's
 * stored cells still hold. The parser's state lives in members, so a sequence may be split between
 * calls of Feed.
 */
#include "art/ansi_screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/cp437.h"
#include "platform/pc/palette.h"

namespace morlaven::picture {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCtrlZ = 0x1A;
// Numbers in a sequence are read up to this; more digits do not grow them.
constexpr int kLargestNumber = 99999;

// The ANSI colour order (1 red, 4 blue) against the PC's (1 blue, 4 red):
// the same swap of bits 0 and 2 both ways.
uint8_t FromAnsi(int ansi) {
  return platform::PcColourToAnsi(static_cast<uint8_t>(ansi & 7));
}

// The 256-colour palette of xterm-like terminals: 0-15 the ANSI colours,
// a 6 x 6 x 6 cube, 24 greys.
uint8_t Colour256(int n) {
  // The caller must keep n within 0-255. Colour 9 is ANSI 1 made bright: FromAnsi gives 4, and the
  // bright bit makes it 12.
  if (n < 8) return FromAnsi(n);
  if (n < 16) return static_cast<uint8_t>(FromAnsi(n - 8) | 8);
  uint32_t r, g, b;
  if (n < 232) {
    constexpr uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    // For n = 208, cube is 192: red level 5, green 32 % 6 = 2, blue 0, so the colour sought is
    // 255, 135, 0.
    const int cube = n - 16;
    r = kLevels[cube / 36];
    g = kLevels[cube / 6 % 6];
    b = kLevels[cube % 6];
  } else {
    // The greys run from 8 at n = 232 to 238 at n = 255.
    r = g = b = static_cast<uint32_t>(8 + 10 * (n - 232));
  }
  return NearestPcColour(r << 16 | g << 8 | b);
}

}  // namespace

uint8_t ShownAttribute(const ArtCell& cell, bool iceColours) {
  // A concealed cell on bright red is stored as C4h. With iCE colours that would be red 4 on
  // background 12 and could be read, so the foreground becomes 12 too: CCh.
  if (cell.concealed && iceColours && (cell.attribute & 0x80) != 0) {
    return static_cast<uint8_t>(cell.attribute | 0x08);
  }
  return cell.attribute;
}

uint8_t NearestPcColour(uint32_t rgb) {
  uint8_t best = 0;
  // Negative means no candidate yet, as 0 is a real distance: an exact match.
  int64_t bestDistance = -1;
  for (uint8_t colour = 0; colour < 16; ++colour) {
    const uint32_t pc = platform::PcColourRgb(colour);
    int64_t distance = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int64_t d = int64_t{(rgb >> shift) & 0xFF} - ((pc >> shift) & 0xFF);
      distance += d * d;
    }
    // The strict comparison keeps the lower number on a tie.
    if (bestDistance < 0 || distance < bestDistance) {
      best = colour;
      bestDistance = distance;
    }
  }
  return best;
}

// Row times and the clock start at 0, and an erase counts only when strictly later than the row,
// so the empty erase records cover nothing.
AnsiScreen::AnsiScreen()
    : cells_(size_t{kFirstScreenRows} * kArtColumns),
      rowTimes_(kFirstScreenRows),
      rows_(kFirstScreenRows) {}

void AnsiScreen::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (ended_) return;
    Byte(static_cast<uint8_t>(c));
  }
}

// An unfinished sequence has only filled the parameter fields, so going back to plain text is
// enough to drop it.
void AnsiScreen::Finish() { state_ = State::kText; }

ArtCell AnsiScreen::At(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > kArtColumns) {
    return ArtCell{};
  }
  const Erase erase = LatestErase(row);
  // The stored cells are stale here. At is const, so it answers with the blank that Settle would
  // write and leaves the row alone.
  if (erase.time > rowTimes_[static_cast<size_t>(row - 1)]) {
    ArtCell blank;
    blank.attribute = erase.attribute;
    return blank;
  }
  return cells_[static_cast<size_t>((row - 1) * kArtColumns + column - 1)];
}

AnsiScreen::Erase AnsiScreen::LatestErase(int row) const {
  Erase latest = cleared_;
  // A clear colours the first screen only. Rows below keep its time, so they still turn blank, but
  // in the default colours.
  if (row > kFirstScreenRows) latest.attribute = kDefaultAttribute;
  // The newest erase below a first row above `row` is the last of those.
  const auto below =
      std::partition_point(erasedBelow_.begin(), erasedBelow_.end(),
                           [row](const Erase& e) { return e.from <= row; });
  if (below != erasedBelow_.begin()) {
    const Erase& e = *(below - 1);
    // If this erase ends above the row, no older one reaches it either: each ends at the rows in
    // use when it was made, and that number grows until a clear empties the stack.
    if (row <= e.to && e.time > latest.time) latest = e;
  }
  const auto above =
      std::partition_point(erasedAbove_.begin(), erasedAbove_.end(),
                           [row](const Erase& e) { return e.to >= row; });
  // These erases all start at row 1, so reaching down to the row is enough to cover it.
  if (above != erasedAbove_.begin() && (above - 1)->time > latest.time) {
    latest = *(above - 1);
  }
  return latest;
}

// Must run before a cell of the row is changed, and the row must already be held in cells_.
void AnsiScreen::Settle(int row) {
  int64_t& time = rowTimes_[static_cast<size_t>(row - 1)];
  if (time == clock_) return;
  const Erase erase = LatestErase(row);
  if (erase.time > time) {
    ArtCell blank;
    blank.attribute = erase.attribute;
    const auto first = cells_.begin() + (row - 1) * kArtColumns;
    std::fill(first, first + kArtColumns, blank);
  }
  // Stamped even when nothing was blanked. Without this, an erase already applied would blank the
  // glyph written next.
  time = clock_;
}

int AnsiScreen::Height() const { return std::max(kFirstScreenRows, rowsUsed_); }

uint8_t AnsiScreen::CurrentAttribute() const {
  uint8_t fore = static_cast<uint8_t>(foreground_ | (bold_ ? 8 : 0));
  uint8_t back = background_;
  // Only the three colour bits change places; intensity stays with the foreground. Bold white on
  // black (0Fh) becomes 78h.
  if (reverse_) {
    const auto swapped = static_cast<uint8_t>(fore & 7);
    fore = static_cast<uint8_t>(back | (fore & 8));
    back = swapped;
  }
  // Done after the swap, so that a concealed glyph takes the background actually shown.
  if (concealed_) fore = back;
  const bool bit7 = blink_ || brightBackground_;
  return static_cast<uint8_t>((bit7 ? 0x80 : 0) | back << 4 | fore);
}

// Looks at the modes and not at the attribute they make: black on white in reverse also gives 07h,
// yet it is not the default state.
bool AnsiScreen::ColoursLeftSet() const {
  return foreground_ != 7 || background_ != 0 || bold_ || blink_ ||
         brightBackground_ || reverse_ || concealed_;
}

// The row must be 1 to kArtMaxRows and the column 1 to kArtColumns. Growing moves the cells, so a
// returned reference holds only until the next call that may grow them.
ArtCell& AnsiScreen::CellAt(int row, int column) {
  if (row > rows_) {
    // Whole rows at a time, doubling, so that a tall art grows in few steps.
    const int wanted = std::min(kArtMaxRows, std::max(row, rows_ * 2));
    // New rows get time 0, so a clear made earlier still covers them and they settle to default
    // blanks.
    cells_.resize(static_cast<size_t>(wanted) * kArtColumns);
    rowTimes_.resize(static_cast<size_t>(wanted));
    rows_ = wanted;
  }
  rowsUsed_ = std::max(rowsUsed_, row);
  Settle(row);
  return cells_[static_cast<size_t>((row - 1) * kArtColumns + column - 1)];
}

void AnsiScreen::MoveTo(int row, int column) {
  row_ = row;
  column_ = column;
  lowestCursorRow_ = std::max(lowestCursorRow_, row_);
}

// The first switch serves an open sequence or string. A byte that breaks out of it goes on to the
// second switch and is read as ordinary text or control.
void AnsiScreen::Byte(uint8_t byte) {
  switch (state_) {
    case State::kEscape:
      // Reset before the byte is looked at, so in ESC ESC [ the second ESC is read afresh and
      // still opens a sequence.
      state_ = State::kText;
      if (byte == '[') {
        state_ = State::kSequence;
        parameterCount_ = 0;
        parameterOpen_ = false;
        separatorLast_ = false;
        unknownSequence_ = false;
        return;
      }
      // OSC, DCS, SOS, PM and APC: strings for the terminal, not glyphs.
      if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' ||
          byte == '_') {
        state_ = State::kString;
        stringLength_ = 0;
        stringEscape_ = false;
        if (strings_++ == 0) firstStringRow_ = std::min(row_, kArtMaxRows);
        return;
      }
      // An ESC not followed by [ is dropped; the byte is read as usual.
      break;
    case State::kSequence:
      if (byte >= 0x20 && byte <= 0x7E) {
        SequenceByte(byte);
        return;
      }
      // A byte that cannot stand in a sequence ends it undone.
      state_ = State::kText;
      break;
    case State::kString:
      // A Ctrl-Z still ends the art; BEL or ESC \ the string.
      if (byte == kCtrlZ) {
        state_ = State::kText;
        break;
      }
      if (byte == 0x07 || (stringEscape_ && byte == '\\') ||
          ++stringLength_ >= kLongestString) {
        state_ = State::kText;
      }
      // Set after the test above, so an ESC is remembered for exactly one following byte.
      stringEscape_ = byte == kEscape;
      return;
    case State::kText:
      break;
  }
  switch (byte) {
    case kEscape:
      state_ = State::kEscape;
      return;
    case kCtrlZ:
      ended_ = true;
      return;
    case '\r':
      column_ = 1;
      LineBroken();
      lineFeedAlone_ = false;
      return;
    case '\n':
      // Row kArtMaxRows + 1 stands for everything past the cut; the cursor goes no lower.
      MoveTo(std::min(row_ + 1, kArtMaxRows + 1), column_);
      LineBroken();
      // The staircase counts once a glyph shows it.
      if (column_ > 1) lineFeedAlone_ = true;
      return;
    case '\b':
      // A cursor waiting past column 80 counts as being on 80, so it steps back to 79.
      column_ = std::max(1, std::min(column_, kArtColumns) - 1);
      return;
    case '\t': {
      const int from = std::min(column_, kArtColumns);
      // Stops are at 9, 17, 25 and so on. From columns 73-80 the next would be 81, so the cursor
      // stays at 80 and a tab never wraps.
      column_ = std::min(kArtColumns, ((from - 1) / 8 + 1) * 8 + 1);
      return;
    }
    default:
      Glyph(byte);
  }
}

void AnsiScreen::Glyph(uint8_t code) {
  if (lineFeedAlone_) {
    lineFeedAlone_ = false;
    if (loneLineFeeds_++ == 0)
      firstLoneLineFeedRow_ = std::min(row_, kArtMaxRows);
  }
  // The wrap waits for the next glyph, so a line of exactly 80 glyphs followed by CR LF leaves no
  // empty row. lineWrapped_ counts a long line once, however many rows it fills.
  if (column_ > kArtColumns) {
    // Past column 80 the next glyph goes to the start of the next row.
    if (!lineWrapped_) {
      lineWrapped_ = true;
      if (wrappedLines_++ == 0) firstWrappedRow_ = row_;
    }
    MoveTo(std::min(row_ + 1, kArtMaxRows + 1), 1);
  }
  if (row_ > kArtMaxRows) {
    cut_ = true;
  } else {
    ArtCell& cell = CellAt(row_, column_);
    cell.code = code;
    cell.attribute = CurrentAttribute();
    cell.concealed = concealed_;
    lastGlyphRow_ = std::max(lastGlyphRow_, row_);
    widestColumn_ = std::max(widestColumn_, column_);
  }
  // Advances past the cut as well, so that wrapping goes on as it does above it.
  ++column_;
}

void AnsiScreen::SequenceByte(uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    separatorLast_ = false;
    if (!parameterOpen_) {
      parameterOpen_ = true;
      if (parameterCount_ < kMaxParameters) parameters_[parameterCount_] = -1;
      ++parameterCount_;
    }
    // Digits of parameters beyond the array are read but not stored. For the others, "12" goes
    // from -1 to 1 to 12.
    if (parameterCount_ <= kMaxParameters) {
      int& value = parameters_[parameterCount_ - 1];
      value = std::min(kLargestNumber, std::max(value, 0) * 10 + (byte - '0'));
    }
    return;
  }
  if (byte == ';') {
    separatorLast_ = true;
    // In ESC [ ; 5 H the first separator stores an empty row and the 5 becomes the column, so the
    // cursor goes to row 1, column 5.
    if (!parameterOpen_) {
      // An empty parameter: not given.
      if (parameterCount_ < kMaxParameters) parameters_[parameterCount_] = -1;
      ++parameterCount_;
    }
    parameterOpen_ = false;
    // Counted up to the bound only, so that a long run of them stays cheap.
    parameterCount_ = std::min(parameterCount_, kMaxParameters + 1);
    return;
  }
  if (byte < 0x40) {
    // Private markers (? < = >), sub-parameters (:) and intermediate bytes:
    // a sequence this terminal does not know.
    unknownSequence_ = true;
    return;
  }
  state_ = State::kText;
  ++sequences_;
  // ESC [ 1 ; m therefore holds 1 and an empty parameter read as 0: bold is set, then reset.
  if (separatorLast_ && parameterCount_ < kMaxParameters) {
    // A separator before the final byte leaves an empty last parameter.
    parameters_[parameterCount_++] = -1;
  }
  // An unknown sequence is counted but changes nothing: ESC [ ? 2 J does not clear the screen.
  if (!unknownSequence_) Execute(byte);
}

// Only an absent or empty parameter gives `missing`; a written 0 comes back as 0.
int AnsiScreen::Parameter(int index, int missing) const {
  const int count = std::min(parameterCount_, kMaxParameters);
  if (index >= count || parameters_[index] < 0) return missing;
  return parameters_[index];
}

void AnsiScreen::Execute(uint8_t final) {
  // Moves take a missing or 0 count as 1.
  const int count = std::max(1, Parameter(0, 1));
  const int column = std::min(column_, kArtColumns);
  switch (final) {
    case 'm':
      SelectGraphicRendition();
      return;
    case 'H':
    case 'f':
      MoveTo(std::clamp(Parameter(0, 1), 1, kArtMaxRows),
             std::clamp(Parameter(1, 1), 1, kArtColumns));
      LineBroken();
      lineFeedAlone_ = false;
      return;
    case 'A':
      // Vertical moves keep the unclamped column, so a wrap still waiting past column 80 stays
      // pending.
      MoveTo(std::max(1, row_ - count), column_);
      LineBroken();
      return;
    case 'B':
      // A cursor past the cut stays there; otherwise moving down would lift it back onto the last
      // row and later glyphs would overwrite it.
      if (row_ <= kArtMaxRows)
        MoveTo(std::min(kArtMaxRows, row_ + count), column_);
      LineBroken();
      return;
    case 'C':
      column_ = std::min(kArtColumns, column + count);
      LineBroken();
      return;
    case 'D':
      column_ = std::max(1, column - count);
      LineBroken();
      return;
    case 'J':
      EraseDisplay(Parameter(0, 0));
      return;
    case 'K':
      EraseLine(Parameter(0, 0));
      return;
    case 's':
      savedRow_ = row_;
      savedColumn_ = column_;
      return;
    case 'u':
      MoveTo(savedRow_, savedColumn_);
      LineBroken();
      lineFeedAlone_ = false;
      return;
    default:
      return;
  }
}

void AnsiScreen::SelectGraphicRendition() {
  const int count = std::min(parameterCount_, kMaxParameters);
  // No parameter is 0.
  for (int i = 0; i < std::max(count, 1); ++i) {
    const int p = Parameter(i, 0);
    if (p == 38 || p == 48) {
      // The extended colours take their own numbers, never read as codes.
      const int form = Parameter(i + 1, -1);
      int colour = -1;
      // A malformed one (no N, N above 255, fewer than three values) is
      // ignored with them.
      if (form == 5) {
        const int n = Parameter(i + 2, -1);
        if (n >= 0 && n <= 255) colour = Colour256(n);
        i += 2;
      } else if (form == 2) {
        const auto part = [&](int at) {
          return static_cast<uint32_t>(std::clamp(Parameter(at, 0), 0, 255));
        };
        // All three values must have a place in the list, but one left empty counts as 0.
        if (i + 4 < count) {
          colour = NearestPcColour(part(i + 2) << 16 | part(i + 3) << 8 |
                                   part(i + 4));
        }
        i += 4;
      } else {
        i += 1;
      }
      if (colour < 0) continue;
      if (p == 38) {
        foreground_ = static_cast<uint8_t>(colour);
      } else {
        // The background keeps three bits; its brightness is held apart because it shares bit 7
        // with blink.
        background_ = static_cast<uint8_t>(colour & 7);
        brightBackground_ = colour >= 8;
      }
      continue;
    }
    if (p == 0) {
      foreground_ = 7;
      background_ = 0;
      bold_ = blink_ = brightBackground_ = reverse_ = concealed_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 8) {
      concealed_ = true;
    } else if (p == 22) {
      // Clears bold alone: a foreground set bright by 90-97 or an extended colour keeps its own
      // bright bit.
      bold_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p >= 30 && p <= 37) {
      foreground_ = FromAnsi(p - 30);
    } else if (p == 39) {
      foreground_ = 7;
    } else if (p >= 40 && p <= 47) {
      background_ = FromAnsi(p - 40);
      brightBackground_ = false;
    } else if (p == 49) {
      background_ = 0;
      brightBackground_ = false;
    } else if (p >= 90 && p <= 97) {
      foreground_ = static_cast<uint8_t>(FromAnsi(p - 90) | 8);
    } else if (p >= 100 && p <= 107) {
      background_ = FromAnsi(p - 100);
      brightBackground_ = true;
    }
  }
}

// Blanks take the current colours. Going through CellAt settles the row first and makes it count
// in the art's height.
void AnsiScreen::EraseCells(int row, int from, int to) {
  if (row > kArtMaxRows) return;
  ArtCell blank;
  blank.attribute = CurrentAttribute();
  for (int column = from; column <= to; ++column) CellAt(row, column) = blank;
}

void AnsiScreen::EraseDisplay(int mode) {
  const int column = std::min(column_, kArtColumns);
  Erase erase;
  erase.attribute = CurrentAttribute();
  switch (mode) {
    case 0: {
      EraseCells(row_, column, kArtColumns);
      erase.from = row_ + 1;
      erase.to = std::max(kFirstScreenRows, rowsUsed_);
      // Nothing in use lies below the cursor, so there is no whole row to record.
      if (erase.from > erase.to) return;
      erase.time = ++clock_;
      // The new erase covers those starting at or below its first row. With erases from rows 5 and
      // 10, one from row 7 drops the 10, leaving 5 and 7, the rising order LatestErase searches
      // by.
      while (!erasedBelow_.empty() && erasedBelow_.back().from >= erase.from) {
        erasedBelow_.pop_back();
      }
      erasedBelow_.push_back(erase);
      return;
    }
    case 1: {
      erase.to = std::min(row_ - 1, kArtMaxRows);
      if (erase.to >= 1) {
        // The rows it reaches are held (and count in the art's height).
        CellAt(erase.to, 1);
        // The clock must advance after CellAt above, which stamps the last row with the old time;
        // in the other order that row would seem newer than its own erase.
        erase.time = ++clock_;
        // The mirror of the case above: with last rows 10 and 5, a new 7 drops the 5 and leaves 10
        // and 7.
        while (!erasedAbove_.empty() && erasedAbove_.back().to <= erase.to) {
          erasedAbove_.pop_back();
        }
        erasedAbove_.push_back(erase);
      }
      EraseCells(row_, 1, column);
      return;
    }
    case 2:
      // The screen is cleared to one screen's height, the cursor home.
      erase.time = ++clock_;
      // Later than everything recorded so far, so both stacks can be emptied. No cell is touched;
      // rows turn blank by comparing times.
      cleared_ = erase;
      erasedBelow_.clear();
      erasedAbove_.clear();
      rowsUsed_ = 0;
      // What was drawn before is gone: the art is what comes after.
      lastGlyphRow_ = 0;
      widestColumn_ = 0;
      lowestCursorRow_ = 1;
      MoveTo(1, 1);
      LineBroken();
      lineFeedAlone_ = false;
      return;
    default:
      return;
  }
}

void AnsiScreen::EraseLine(int mode) {
  // A cursor waiting past column 80 erases as if it stood on 80. The cursor itself does not move.
  const int column = std::min(column_, kArtColumns);
  switch (mode) {
    case 0:
      EraseCells(row_, column, kArtColumns);
      return;
    case 1:
      EraseCells(row_, 1, column);
      return;
    case 2:
      EraseCells(row_, 1, kArtColumns);
      return;
    default:
      return;
  }
}

// Rows beyond those held come out as default blanks, since At answers for them too.
std::string ArtDump(const AnsiScreen& screen, int rows, bool iceColours) {
  std::string text = "--- screen\n";
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kArtColumns; ++column) {
      text += platform::Cp437Utf8(screen.At(row, column).code);
    }
    text += '\n';
  }
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kArtColumns; ++column) {
      // Two hex digits and the closing NUL.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X",
                    ShownAttribute(screen.At(row, column), iceColours));
      text += hex;
    }
    text += '\n';
  }
  return text + "cursor " + std::to_string(screen.CursorRow()) + " " +
         std::to_string(screen.CursorColumn()) + "\n";
}

}  // namespace morlaven::picture
