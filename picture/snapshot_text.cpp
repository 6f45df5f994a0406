/*
 * Parses a screen dump strictly, line by line, into cells. A snapshot is 52 lines: a heading, 25
 * glyph rows, 25 attribute rows and the cursor. ReadSnapshots passes one Lines object to the row
 * readers in that order, and each takes exactly one line from it, so their sequence is the format.
 * The first bad line throws with its number, and the snapshots read before it are dropped.
 */
#include "picture/snapshot_text.h"

#include "platform/pc/cp437.h"

namespace morlaven::picture {

namespace {

// The dump file's lines, each known by its number for the messages.
class Lines {
 public:
  // Keeps a view and no copy, so the text must outlive this object and the lines it hands out.
  explicit Lines(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  int number() const { return number_; }

  std::string_view Next() {
    if (AtEnd()) {
      // The missing line was never counted, hence the number after the last one taken.
      throw PictureError("line " + std::to_string(number_ + 1) +
                         ": the snapshot ends early");
    }
    const size_t end = text_.find('\n', at_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    std::string_view line = text_.substr(at_, stop - at_);
    // Steps over the newline. If the last line has none, this lands one past the size, which is
    // why AtEnd compares with >=; a final newline adds no empty line.
    at_ = stop + 1;
    ++number_;
    return line;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw PictureError("line " + std::to_string(number_) + ": " + what);
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
  int number_ = 0;
};

// The length of the UTF-8 sequence that starts with `lead`; 0 if none does.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // Continuation bytes (80h to BFh) and F8h upwards can't start a sequence.
  return 0;
}

void ReadGlyphRow(Lines& lines, int row, ScreenSnapshot& snapshot) {
  const std::string_view line = lines.Next();
  size_t at = 0;
  for (int column = 0; column < kColumns; ++column) {
    if (at >= line.size()) {
      lines.Fail("a glyph row of " + std::to_string(column) +
                 " characters, not 80");
    }
    // Columns are counted in characters, not bytes, so `at` advances by each sequence's length. A
    // sequence cut off by the line's end is clipped by substr before the lookup.
    const size_t length = SequenceLength(static_cast<unsigned char>(line[at]));
    const int code =
        length == 0 ? -1 : platform::Cp437FromUtf8(line.substr(at, length));
    if (code < 0) {
      lines.Fail("column " + std::to_string(column + 1) +
                 " is not a code page 437 glyph");
    }
    snapshot.codes[static_cast<size_t>(row * kColumns + column)] =
        static_cast<uint8_t>(code);
    at += length;
  }
  if (at != line.size()) lines.Fail("a glyph row of more than 80 characters");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ReadAttributeRow(Lines& lines, int row, ScreenSnapshot& snapshot) {
  const std::string_view line = lines.Next();
  // Checked first, so that the two digit positions of every column lie inside the line.
  if (line.size() != 2 * kColumns) {
    lines.Fail("an attribute row of " + std::to_string(line.size()) +
               " digits, not 160");
  }
  for (int column = 0; column < kColumns; ++column) {
    const int high = HexDigit(line[static_cast<size_t>(2 * column)]);
    const int low = HexDigit(line[static_cast<size_t>(2 * column + 1)]);
    if (high < 0 || low < 0) {
      lines.Fail("column " + std::to_string(column + 1) +
                 " is not an upper-case hex attribute");
    }
    // The background digit comes first: "1F" is 1 * 16 + 15 = 31.
    snapshot.attributes[static_cast<size_t>(row * kColumns + column)] =
        static_cast<uint8_t>(high * 16 + low);
  }
}

// A number of at most three digits from `min` to `max`, or -1.
int SmallNumber(std::string_view digits, int min, int max) {
  // Three digits keep the value at 999 or less, so it can't overflow. Leading zeros pass: "007" is
  // 7.
  if (digits.empty() || digits.size() > 3) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= min && value <= max ? value : -1;
}

void ReadCursor(Lines& lines, ScreenSnapshot& snapshot) {
  const std::string_view line = lines.Next();
  constexpr std::string_view kPrefix = "cursor ";
  // The search starts behind the prefix: in "cursor 12 81" it finds position 9, giving "12" and
  // "81". A further blank would fall into the column text, which SmallNumber refuses.
  const size_t blank = line.find(' ', kPrefix.size());
  if (!line.starts_with(kPrefix) || blank == std::string_view::npos) {
    lines.Fail("not a \"cursor ROW COLUMN\" line");
  }
  snapshot.cursorRow = SmallNumber(
      line.substr(kPrefix.size(), blank - kPrefix.size()), 1, kRows);
  snapshot.cursorColumn = SmallNumber(line.substr(blank + 1), 1, kColumns + 1);
  if (snapshot.cursorRow < 0 || snapshot.cursorColumn < 0) {
    lines.Fail("a cursor off the screen (rows 1-25, columns 1-81)");
  }
}

}  // namespace

std::vector<ScreenSnapshot> ReadSnapshots(std::string_view text) {
  std::vector<ScreenSnapshot> snapshots;
  Lines lines(text);
  while (!lines.AtEnd()) {
    const std::string_view heading = lines.Next();
    // A heading of just the four marker characters has no kind and is refused; any other kind is
    // accepted as written.
    if (!heading.starts_with("--- ") || heading.size() == 4) {
      lines.Fail("not the start of a snapshot (\"--- pause\", \"--- exit\")");
    }
    // Filled in place; the reference holds because the vector doesn't grow again until the next
    // pass.
    ScreenSnapshot& snapshot = snapshots.emplace_back();
    snapshot.kind = std::string(heading.substr(4));
    for (int row = 0; row < kRows; ++row) ReadGlyphRow(lines, row, snapshot);
    for (int row = 0; row < kRows; ++row) {
      ReadAttributeRow(lines, row, snapshot);
    }
    ReadCursor(lines, snapshot);
  }
  return snapshots;
}

}  // namespace morlaven::picture
