#pragma once
// The escape-sequence writer: the bytes that put cells, colours and the
// cursor on a terminal, as few as the terminal's state allows. It keeps the
// terminal's cursor and current SGR as its own bytes leave them, and writes
// into a string; it knows nothing of pages, shadows or file descriptors.

#include <cstdint>
#include <string>

#include "platform/pc/geometry.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/environment.h"

namespace morlaven::platform {

// Appends `value` (0 for a negative one) in decimal.
void AppendNumber(std::string& out, int value);

// What the output modes let the cursor controls do, as the terminal driver
// passes them on.
struct CursorControls {
  // A carriage return and a line feed go to the next row's first column.
  bool lineControls = false;
  // A horizontal tab moves to the next stop of every eight columns.
  bool tabsMove = false;
  // ONLCR: a line feed goes out as CR LF.
  bool newlineReturns = false;
};

// How glyphs and colours are written.
struct EscapeOptions {
  bool utf8 = true;
  ColourMode colour = ColourMode::kIndexed;
  // Without UTF-8: the bytes of an 8-bit set; nullptr: code page 437's own.
  const GlyphTable* glyphs = nullptr;
  // NO_COLOR: the monochrome display's attributes instead of colours
  // (bright, underline where `underline`, reverse, blink; nothing shown for
  // a black foreground on black).
  bool mono = false;
  bool underline = true;
};

class EscapeWriter {
 public:
  // The cells the terminal shows as they are to stay: a move may send them
  // again rather than skip over them.
  class Settled {
   public:
    virtual ~Settled() = default;
    // The character and attribute at (`row`, `column`) where the terminal
    // shows them and they are not to change; nullptr otherwise.
    virtual const uint8_t* Cell(int row, int column) const = 0;
  };

  using Options = EscapeOptions;
  EscapeWriter() = default;
  explicit EscapeWriter(Options options) : options_(options) {}

  void SetControls(CursorControls controls) { controls_ = controls; }
  void SetColumns(int columns) { columns_ = columns; }

  // The bytes written so far; Take empties them.
  const std::string& bytes() const { return out_; }
  std::string Take();
  void Append(const std::string& raw) { out_ += raw; }

  // Cursor and SGR unknown (after bytes not written here).
  void Forget();
  // The terminal is known cleared: cursor at home, SGR unknown.
  void Home();
  int row() const { return row_; }
  int column() const { return column_; }
  int sgr() const { return sgr_; }
  // Whether `attribute` needs an SGR after the current one.
  bool SgrDiffers(uint8_t attribute) const;
  // Glyphs sent as a stand-in their 8-bit set lacks.
  uint64_t standInsSent() const { return standInsSent_; }

  // One cell: a move where the cursor is not there yet, the SGR where it
  // changed, the glyph. The cursor then stands one column on, unknown on
  // the last column (some terminals keep a pending wrap there).
  void Cell(int row, int column, uint8_t character, uint8_t attribute,
            const Settled* settled = nullptr);
  // The cheapest bytes that move the cursor to (`row`, `column`).
  void Move(int row, int column, const Settled* settled = nullptr);
  // Only the parts of the SGR that changed from the current one, in
  // sequences of at most kMaxSgrParameters parameters (some emulators drop
  // a longer one): a 24-bit colour and one more at most.
  static constexpr int kMaxSgrParameters = 6;
  void Attribute(uint8_t attribute);
  void Glyph(uint8_t character, uint8_t attribute);
  // `count` cells from the cursor on erased in the current colours; the
  // cursor stays.
  void Erase(int count);
  static std::size_t EraseSize(int count);
  // `text` in reverse video in the terminal's own colours on `row` from
  // column 1: the presenter's notice, not a cell of the screen.
  void Notice(int row, const std::string& text);
  void ShowCursor(bool shown);

 private:
  // The cheapest bytes that move the cursor on `row` from column `from` to
  // `to`, `from` < `to`.
  std::string Forward(int row, int from, int to, const Settled* settled) const;
  std::string GlyphBytes(uint8_t character, uint8_t attribute) const;
  // The monochrome SGR parameters of `attribute`, "" where nothing shows.
  std::string MonoParameters(uint8_t attribute) const;
  // The parameters of one colour.
  std::string Colour(bool background, uint8_t colour) const;

  Options options_;
  CursorControls controls_;
  int columns_ = kScreenColumns;
  std::string out_;
  int row_ = -1;  // -1: unknown
  int column_ = -1;
  int sgr_ = -1;
  uint64_t standInsSent_ = 0;
};

}  // namespace morlaven::platform
