// Snapshots as MORLAVEN_SCREEN_DUMP writes them, read back into cells:
// every code and attribute exactly, several snapshots in order, and the
// line and the words of each thing a file gets wrong.

#include "picture/snapshot_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/cp437.h"

namespace morlaven::picture {
namespace {

// Builds whole snapshot texts in memory and checks what ReadSnapshots makes of them: kind, cells
// and cursor when the text is good, the start of the message when it is not. Dump lays out a
// heading, the glyph rows, the attribute rows and a cursor line; Plain fills that with one
// constant screen, and ErrorOf turns a thrown PictureError into a string. The error cases count
// lines in this layout: 1 + 25 + 25 + 1 = 52 to a snapshot.
constexpr int kCells = kRows * kColumns;

// A snapshot's text as the dump writes it: cell i holds code `code(i)` and
// attribute `attribute(i)`.
template <typename Code, typename Attribute>
std::string Dump(const std::string& kind, Code code, Attribute attribute,
                 const std::string& cursor = "cursor 1 1") {
  std::string text = "--- " + kind + "\n";
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      text += platform::Cp437Utf8(code(row * kColumns + column));
    }
    text += '\n';
  }
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X",
                    attribute(row * kColumns + column));
      text += hex;
    }
    text += '\n';
  }
  return text + cursor + "\n";
}

std::string Plain(const std::string& cursor = "cursor 1 1") {
  return Dump(
      "pause", [](int) { return uint8_t{32}; }, [](int) { return 0x07; },
      cursor);
}

// Gives an empty string when the text is read without complaint. That equals none of the messages
// expected below, so a wrongly accepted text fails its case. An exception of another type is not
// caught here and fails the test.
std::string ErrorOf(const std::string& text) {
  try {
    ReadSnapshots(text);
  } catch (const PictureError& e) {
    return e.what();
  }
  return "";
}

TEST(SnapshotText, EveryCodeAndAttributeReadsBackInOrder) {
  // Runs from 1 to 255 and starts over: cell 254 holds 255 and cell 255 holds 1. Code 0 is left
  // out because it does not read back as itself.
  auto code = [](int i) { return static_cast<uint8_t>(i % 255 + 1); };
  // 7 has no common factor with 256, so the 2000 cells go through every attribute value; cell 37
  // holds 259 % 256 = 3.
  auto attribute = [](int i) { return (i * 7) % 256; };
  std::string text = Dump("pause", code, attribute, "cursor 25 81") +
                     Dump(
                         "exit", [](int) { return uint8_t{0}; },
                         [](int) { return 0x1F; }, "cursor 3 40");
  text.pop_back();  // the last line end may be missing
  const std::vector<ScreenSnapshot> snapshots = ReadSnapshots(text);
  ASSERT_EQ(snapshots.size(), 2u);
  const ScreenSnapshot& pause = snapshots[0];
  EXPECT_EQ(pause.kind, "pause");
  int wrong = 0;
  for (int i = 0; i < kCells; ++i) {
    const auto at = static_cast<std::size_t>(i);
    wrong += pause.codes[at] != code(i) || pause.attributes[at] != attribute(i);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pause.cursorRow, 25);
  EXPECT_EQ(pause.cursorColumn, 81);
  // Code 0 is written as a blank and reads as 32.
  const ScreenSnapshot& exit = snapshots[1];
  EXPECT_EQ(exit.kind, "exit");
  EXPECT_EQ(exit.codes[0], 32);
  EXPECT_EQ(exit.codes[kCells - 1], 32);
  EXPECT_EQ(exit.attributes[kCells - 1], 0x1F);
  EXPECT_EQ(exit.cursorRow, 3);
  EXPECT_EQ(exit.cursorColumn, 40);
  // No text is no error: it holds zero snapshots.
  EXPECT_TRUE(ReadSnapshots("").empty());
}

TEST(SnapshotText, WhatAFileGetsWrongIsNamedByItsLine) {
  const std::string good = Plain();
  // The first glyph row is line 2, the first attribute row line 27, the
  // cursor line 52.
  auto replaceLine = [&](int number, const std::string& line) {
    std::string text = good;
    std::size_t at = 0;
    for (int n = 1; n < number; ++n) at = text.find('\n', at) + 1;
    return text.replace(at, text.find('\n', at) - at, line);
  };
  // One short of a row, so a case chooses for itself what stands in column 80 or, put in front, in
  // column 1.
  const std::string blanks(79, ' ');
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"no heading", "pause\n", "line 1: not the start of a snapshot"},
      {"a heading without a kind", "--- \n",
       "line 1: not the start of a snapshot"},
      {"cut short", good.substr(0, good.find("cursor")),
       "line 52: the snapshot ends early"},
      {"a short glyph row", replaceLine(3, blanks),
       "line 3: a glyph row of 79 characters, not 80"},
      {"a long glyph row", replaceLine(26, blanks + "ab"),
       "line 26: a glyph row of more than 80 characters"},
      {"a line end of CR LF", replaceLine(2, blanks + " \r"),
       "line 2: a glyph row of more than 80 characters"},
      {"a byte no UTF-8 sequence starts with", replaceLine(2, "\x80" + blanks),
       "line 2: column 1 is not a code page 437 glyph"},
      {"a sequence cut at the end of the row",
       replaceLine(2, blanks + "\xE2\x96"),
       "line 2: column 80 is not a code page 437 glyph"},
      {"a glyph of no code", replaceLine(4, blanks + "\xC3\xA3"),
       "line 4: column 80 is not a code page 437 glyph"},
      {"an attribute row too short", replaceLine(27, std::string(158, '0')),
       "line 27: an attribute row of 158 digits, not 160"},
      {"lower-case hex", replaceLine(51, std::string(158, '0') + "0f"),
       "line 51: column 80 is not an upper-case hex attribute"},
      {"no cursor line", replaceLine(52, "cursor"),
       "line 52: not a \"cursor ROW COLUMN\" line"},
      {"a cursor of one number", replaceLine(52, "cursor 1"),
       "line 52: not a \"cursor ROW COLUMN\" line"},
      {"row 0", Plain("cursor 0 1"), "line 52: a cursor off the screen"},
      {"row 26", Plain("cursor 26 1"), "line 52: a cursor off the screen"},
      {"column 82", Plain("cursor 1 82"), "line 52: a cursor off the screen"},
      {"four digits", Plain("cursor 1 0001"),
       "line 52: a cursor off the screen"},
      {"a sign", Plain("cursor +1 1"), "line 52: a cursor off the screen"},
      {"more after the column", Plain("cursor 1 1 x"),
       "line 52: a cursor off the screen"},
      {"a second snapshot cut short", good + "--- exit\n",
       "line 54: the snapshot ends early"},
  };
  for (const Case& c : cases) {
    // Only as much of the message as the case spells out is compared; the reader may add detail
    // behind it.
    EXPECT_EQ(ErrorOf(c.text).substr(0, c.error.size()), c.error) << c.what;
  }
}

}  // namespace
}  // namespace morlaven::picture
