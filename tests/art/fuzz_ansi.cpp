// Fuzz target: the ANSI interpretation of a day file and what is read from
// it. The input is a day file's bytes; its first byte also picks the size
// of the pieces it is read in. Properties: the cursor and the rows stay
// within the screen's bounds (rows up to 1,000, the column up to 81); the
// file read in pieces gives the same screen, facts and night's copy as the
// file read whole; every cell dump has its rows and its cursor line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "art/ansi_screen.h"
#include "art/day_screen.h"
#include "tests/support/fuzz_support.h"

namespace {

using namespace morlaven;
using picture::AnsiScreen;
using picture::DayScreen;

constexpr std::string_view kCredit =
    "Created Using: MORLAVEN.EXE from Morlaven Home BBS, 555-0100";

void Read(DayScreen& screen, std::string_view bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    screen.Add(bytes.substr(at, piece));
  }
  screen.Finish();
}

void RequireBounded(const AnsiScreen& screen) {
  fuzz::Require(
      screen.CursorRow() >= 1 && screen.CursorRow() <= picture::kArtMaxRows + 1,
      "the cursor's row within rows 1-1001");
  fuzz::Require(screen.CursorColumn() >= 1 &&
                    screen.CursorColumn() <= picture::kArtColumns + 1,
                "the cursor's column within columns 1-81");
  fuzz::Require(screen.Height() >= picture::kFirstScreenRows &&
                    screen.Height() <= picture::kArtMaxRows,
                "the height within 25-1000 rows");
  fuzz::Require(screen.LastGlyphRow() <= screen.Height(),
                "glyphs only on the rows drawn");
}

bool SameCells(const AnsiScreen& a, const AnsiScreen& b) {
  if (a.Height() != b.Height() || a.CursorRow() != b.CursorRow() ||
      a.CursorColumn() != b.CursorColumn()) {
    return false;
  }
  for (int row = 1; row <= a.Height(); ++row) {
    for (int column = 1; column <= picture::kArtColumns; ++column) {
      const picture::ArtCell x = a.At(row, column);
      const picture::ArtCell y = b.At(row, column);
      if (x.code != y.code || x.attribute != y.attribute ||
          x.concealed != y.concealed) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t piece = size == 0 ? 1 : size_t{data[0]} % 17 + 1;

  DayScreen whole(kCredit);
  Read(whole, bytes, bytes.size() + 1);
  DayScreen pieces(kCredit);
  Read(pieces, bytes, piece);

  RequireBounded(whole.art());
  RequireBounded(whole.night());
  fuzz::Require(SameCells(whole.art(), pieces.art()),
                "the same screen read in pieces");
  fuzz::Require(SameCells(whole.night(), pieces.night()),
                "the same night's copy read in pieces");
  const picture::ScreenFacts& a = whole.facts();
  const picture::ScreenFacts& b = pieces.facts();
  fuzz::Require(a.kind == b.kind && a.rows == b.rows &&
                    a.columns == b.columns && a.warnings == b.warnings &&
                    a.sauce.has_value() == b.sauce.has_value(),
                "the same facts read in pieces");
  fuzz::Require(
      a.rows <= picture::kArtMaxRows && a.columns <= picture::kArtColumns,
      "rows and columns within the screen");

  const int rows = whole.art().Height();
  const std::string dump = picture::ArtDump(whole.art(), rows, true);
  size_t lines = 0;
  for (const char c : dump) lines += c == '\n' ? 1 : 0;
  fuzz::Require(lines == static_cast<size_t>(2 * rows + 2),
                "a dump of its rows, the heading and the cursor line");
  fuzz::Require(dump.rfind("--- screen\n", 0) == 0, "the dump's heading");
  return 0;
}
