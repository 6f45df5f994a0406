#pragma once
// A day file as a caller's 80-column ANSI terminal shows it: code page 437
// glyphs, the line controls, and the ESC [ sequences that callers'
// terminals share. Rows grow downward as the art goes (a welcome screen is
// often taller than one screen), up to kArtMaxRows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/geometry.h"

namespace morlaven::picture {

inline constexpr int kArtColumns = platform::kScreenColumns;
inline constexpr int kArtMaxRows = 1000;
// What a caller's first screen holds.
inline constexpr int kFirstScreenRows = platform::kScreenRows;
inline constexpr uint8_t kDefaultAttribute = 0x07;
// A terminal string (ESC ] and the like) is consumed up to BEL or ESC \, or
// this many bytes after its introducer.
inline constexpr int kLongestString = 4096;

struct ArtCell {
  uint8_t code = 32;
  // As a blinking adapter shows it: bit 7 is blink (SGR 5, and the bright
  // backgrounds 100-107), bits 4-6 the background, 0-3 the foreground.
  uint8_t attribute = kDefaultAttribute;
  // SGR 8: drawn in the background colour.
  bool concealed = false;
};

// The attribute byte a cell shows with iCE colours on or off. With iCE,
// bit 7 is the background's intensity, so a concealed cell's foreground
// takes it too.
uint8_t ShownAttribute(const ArtCell& cell, bool iceColours);

// The PC colour (0-15) nearest to 0xRRGGBB among the 16 of the palette, by
// the sum of the squared differences; the lower number on a tie.
uint8_t NearestPcColour(uint32_t rgb);

class AnsiScreen {
 public:
  AnsiScreen();

  // Interprets the next bytes of the file. A Ctrl-Z ends the art: nothing
  // after it is looked at (Ended() then holds).
  void Feed(std::string_view bytes);
  // The end of the file: a sequence still open is dropped.
  void Finish();
  bool Ended() const { return ended_; }

  // The cell at `row`, `column` (from 1); a blank in 07h where nothing was
  // drawn.
  ArtCell At(int row, int column) const;
  // The rows drawn: at least kFirstScreenRows, else up to the last row a
  // glyph or an erase reached.
  int Height() const;
  // The last row and the widest column holding a written glyph (0: none).
  int LastGlyphRow() const { return lastGlyphRow_; }
  int WidestColumn() const { return widestColumn_; }
  // The lowest row the cursor stood on (may be kArtMaxRows + 1: past the
  // cut).
  int LowestCursorRow() const { return lowestCursorRow_; }
  int CursorRow() const { return row_; }
  // Column kArtColumns + 1 is past the last column.
  int CursorColumn() const { return column_; }

  // What the art left set for whatever follows it: the attribute of the
  // next glyph, and whether any colour or mode differs from the defaults.
  uint8_t CurrentAttribute() const;
  bool ColoursLeftSet() const;

  // Text lines (between line ends or cursor positionings) that ran past
  // column 80 and wrapped, and the row where the first did.
  int WrappedLines() const { return wrappedLines_; }
  int FirstWrappedRow() const { return firstWrappedRow_; }
  // Glyphs that fell below row kArtMaxRows and were cut.
  bool Cut() const { return cut_; }
  // ESC [ sequences met (any final byte).
  int64_t Sequences() const { return sequences_; }
  // Terminal strings met (OSC, DCS, SOS, PM, APC), and the row of the first:
  // a classic DOS terminal draws them as text.
  int64_t Strings() const { return strings_; }
  int FirstStringRow() const { return firstStringRow_; }
  // Line ends of LF alone that left the cursor past column 1 with a glyph
  // following (the staircase a caller sees), and the row of the first.
  int LoneLineFeeds() const { return loneLineFeeds_; }
  int FirstLoneLineFeedRow() const { return firstLoneLineFeedRow_; }

 private:
  enum class State : uint8_t { kText, kEscape, kSequence, kString };
  static constexpr int kMaxParameters = 32;

  // An erase of whole rows, kept rather than done, so that its time does
  // not grow with the art's height: a row's cells are current up to the
  // time in rowTimes_, and a later erase covering it makes it blank.
  struct Erase {
    int from = 1;
    int to = 0;
    uint8_t attribute = kDefaultAttribute;
    int64_t time = 0;
  };

  void Byte(uint8_t byte);
  void Glyph(uint8_t code);
  void SequenceByte(uint8_t byte);
  void Execute(uint8_t final);
  void SelectGraphicRendition();
  int Parameter(int index, int missing) const;
  void EraseDisplay(int mode);
  void EraseLine(int mode);
  void EraseCells(int row, int from, int to);
  void MoveTo(int row, int column);
  // The newest erase covering `row` (time 0: none).
  Erase LatestErase(int row) const;
  // Brings `row`'s held cells up to date with the erases covering it.
  void Settle(int row);
  void LineBroken() { lineWrapped_ = false; }
  ArtCell& CellAt(int row, int column);

  std::vector<ArtCell> cells_;  // rows_ rows of kArtColumns
  std::vector<int64_t> rowTimes_;
  int rows_ = 0;  // rows held in cells_ (never fewer: a clear is kept too)
  int64_t clock_ = 0;
  // ESC [ J: rows below the cursor, their first rows rising and their times
  // growing up the stack (an older erase a newer one covers is dropped).
  std::vector<Erase> erasedBelow_;
  // ESC [ 1 J: rows above the cursor, their last rows falling up the stack.
  std::vector<Erase> erasedAbove_;
  // ESC [ 2 J: the first screen blank in its colours, the rows below it in
  // the default.
  Erase cleared_;
  int rowsUsed_ = 0;
  int lastGlyphRow_ = 0;
  int widestColumn_ = 0;
  int lowestCursorRow_ = 1;
  int row_ = 1;
  int column_ = 1;
  int savedRow_ = 1;
  int savedColumn_ = 1;
  // The SGR state: foreground as a PC colour 0-15, background 0-7.
  uint8_t foreground_ = 7;
  uint8_t background_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool brightBackground_ = false;
  bool reverse_ = false;
  bool concealed_ = false;
  // The sequence being read.
  State state_ = State::kText;
  int parameters_[kMaxParameters] = {};  // -1: not given
  int parameterCount_ = 0;
  bool parameterOpen_ = false;
  bool separatorLast_ = false;
  bool unknownSequence_ = false;
  bool ended_ = false;
  bool cut_ = false;
  bool lineWrapped_ = false;
  int wrappedLines_ = 0;
  int firstWrappedRow_ = 0;
  int64_t sequences_ = 0;
  // The terminal string being read: its length, and an ESC just met.
  int stringLength_ = 0;
  bool stringEscape_ = false;
  int64_t strings_ = 0;
  int firstStringRow_ = 0;
  bool lineFeedAlone_ = false;
  int loneLineFeeds_ = 0;
  int firstLoneLineFeedRow_ = 0;
};

// The cells of `screen`'s first `rows` rows as a snapshot headed "--- screen":
// `rows` glyph rows, `rows` attribute rows, and where the art's cursor ended.
std::string ArtDump(const AnsiScreen& screen, int rows, bool iceColours);

}  // namespace morlaven::picture
