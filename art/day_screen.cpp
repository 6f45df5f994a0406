#include "art/day_screen.h"

#include <cstdio>

#include "platform/pc/cp437.h"

namespace morlaven::picture {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kCommentHeader = 5;  // "COMNT"
constexpr size_t kCommentLine = 64;
// The record, the largest comment block before it and its header: all of
// it stays unshown until the end is known.
constexpr size_t kHeldBack = kSauceSize + kCommentHeader + 255 * kCommentLine;
// The append rule looks for a 1Ah in the last 128 bytes.
constexpr int64_t kAppendWindow = 128;

uint16_t Little16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               static_cast<uint8_t>(bytes[at + 1]) << 8);
}

bool IsHex(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A byte as <XX>, the way lines show what cannot be shown.
std::string Visible(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "<%02X>", byte);
  return text;
}

// Code page 437 text as UTF-8; control bytes, NUL and the blank-looking
// FFh as <XX>.
std::string ShownText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    text += byte < 0x20 || byte == 0x7F || byte == 0xFF
                ? Visible(byte)
                : platform::Cp437Utf8(byte);
  }
  return text;
}

// A fixed field of code page 437 characters, without its padding.
std::string FieldText(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) {
    field.remove_suffix(1);
  }
  return ShownText(field);
}

// The first words of `bytes`, up to the first Ctrl-Z: line controls as
// blanks, blanks run together, at most 40 bytes' worth.
std::string FirstWords(std::string_view bytes) {
  constexpr size_t kMost = 40;
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  std::string words;
  size_t taken = 0;
  bool blank = true;
  for (const char c : bytes) {
    if (taken == kMost) return words + "...";
    const bool space =
        c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0';
    if (space) {
      if (!blank) words += ' ';
    } else {
      words += ShownText(std::string_view(&c, 1));
      ++taken;
    }
    blank = space;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

bool IsAlphanumeric(uint8_t c) {
  return IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z');
}

// How each family of placeholder codes is named in its warning.
constexpr const char* kCodeNames[kCodeFamilies] = {
    "@X.. colour codes", "|NN colour codes", "%XX placeholders",
    "Ctrl-A codes"};
constexpr const char* kCodeIds[kCodeFamilies] = {
    "board-codes-at-x", "board-codes-pipe", "board-codes-percent",
    "board-codes-ctrl-a"};

// Where the art of a file of `size` bytes, whose last bytes (from `start`)
// are `tail`, ends: before its record and the record's comments.
int64_t ArtEnd(std::string_view tail, int64_t start, int64_t size,
               const std::optional<SauceRecord>& sauce) {
  if (!sauce) return size;
  const int64_t record = size - static_cast<int64_t>(kSauceSize);
  const int64_t comments =
      record -
      static_cast<int64_t>(kCommentHeader + kCommentLine * sauce->comments);
  if (sauce->comments > 0 && comments >= start &&
      tail.substr(static_cast<size_t>(comments - start), kCommentHeader) ==
          "COMNT") {
    return comments;
  }
  return record;
}

std::optional<SauceRecord> SauceAtEnd(std::string_view tail) {
  if (tail.size() < kSauceSize) return std::nullopt;
  return ReadSauce(tail.substr(tail.size() - kSauceSize));
}

std::string Hex(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<SauceRecord> ReadSauce(std::string_view last) {
  if (last.size() != kSauceSize || last.substr(0, 7) != "SAUCE00") {
    return std::nullopt;
  }
  SauceRecord record;
  record.title = FieldText(last.substr(7, 35));
  record.author = FieldText(last.substr(42, 20));
  record.group = FieldText(last.substr(62, 20));
  record.dataType = static_cast<uint8_t>(last[94]);
  record.fileType = static_cast<uint8_t>(last[95]);
  record.width = Little16(last, 96);
  record.height = Little16(last, 98);
  record.comments = static_cast<uint8_t>(last[104]);
  record.flags = static_cast<uint8_t>(last[105]);
  return record;
}

DayScreen::DayScreen(std::string_view creditLine)
    : creditLine_(std::string(creditLine) + "\r\n") {}

void DayScreen::Add(std::string_view bytes) {
  pending_.append(bytes);
  size_ += static_cast<int64_t>(bytes.size());
  // Shown in large steps, so that the held-back bytes move seldom.
  if (pending_.size() >= 4 * kHeldBack) {
    const size_t ready = pending_.size() - kHeldBack;
    Show(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
  }
}

void DayScreen::Show(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (firstCtrlZ_ < 0) {
      if (c == kCtrlZ) {
        firstCtrlZ_ = shownUpTo_;
      } else {
        Scan(byte);
        art_.Feed(std::string_view(&c, 1));
      }
    } else if (c != kCtrlZ && c != '\0') {
      ++hiddenBytes_;
    }
    ++shownUpTo_;
  }
}

void DayScreen::Scan(uint8_t byte) {
  ++shownBytes_;
  if (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\t' &&
      byte != '\b' && byte != 0x1B) {
    ++controlBytes_;
  }
  // UTF-8: a lead byte and its continuation bytes make one sequence.
  if (byte >= 0x80) {
    ++highBytes_;
    if (utf8Expected_ > 0 && (byte & 0xC0) == 0x80) {
      ++utf8Length_;
      if (--utf8Expected_ == 0) {
        ++utf8Sequences_;
        utf8Bytes_ += utf8Length_;
      }
    } else {
      utf8Expected_ = (byte & 0xE0) == 0xC0   ? 1
                      : (byte & 0xF0) == 0xE0 ? 2
                      : (byte & 0xF8) == 0xF0 ? 3
                                              : 0;
      utf8Length_ = 1;
    }
  } else {
    utf8Expected_ = 0;
  }
  // Board software's own codes: @X and two hex digits, | and two digits,
  // % and two capitals, Ctrl-A and a letter or digit.
  const auto a = static_cast<uint8_t>(recent_ >> 16);
  const auto b = static_cast<uint8_t>(recent_ >> 8);
  const auto c = static_cast<uint8_t>(recent_);
  if (a == '@' && (b == 'X' || b == 'x') && IsHex(c) && IsHex(byte)) {
    Code(CodeFamily::kAtX, {char(a), char(b), char(c), char(byte)});
  } else if (b == '|' && IsDigit(c) && IsDigit(byte)) {
    Code(CodeFamily::kPipe, {char(b), char(c), char(byte)});
  } else if (b == '%' && IsUpper(c) && IsUpper(byte)) {
    Code(CodeFamily::kPercent, {char(b), char(c), char(byte)});
  } else if (c == 0x01 && IsAlphanumeric(byte)) {
    Code(CodeFamily::kCtrlA, std::string("Ctrl-A ") + char(byte));
    // The Ctrl-A is the code's, not a binary byte.
    --controlBytes_;
  }
  recent_ = (recent_ << 8 | byte) & 0xFFFFFF;
}

void DayScreen::Code(CodeFamily family, std::string code) {
  Codes& codes = codes_[static_cast<int>(family)];
  if (codes.count++ == 0) {
    codes.first = std::move(code);
    codes.firstRow = std::min(art_.CursorRow(), kArtMaxRows);
  }
}

void DayScreen::Warn(const char* id, std::string text) {
  facts_.warnings.push_back({id, std::move(text)});
}

void DayScreen::Finish() {
  const int64_t start = shownUpTo_;
  const std::string tail = std::move(pending_);
  pending_.clear();
  facts_.sauce = SauceAtEnd(tail);
  const CreditPlace credit = ShowTheEnd(tail, start);
  Classify();
  // Where the file is no screen at all, how its lines fall says nothing.
  const bool screen = facts_.kind != ScreenKind::kGarbage;
  WarnOfTheArt(screen);
  WarnOfTheEnd(tail, start, credit);
  WarnOfTheCreditLine(credit, screen);
  WarnOfCodes();
}

DayScreen::CreditPlace DayScreen::ShowTheEnd(const std::string& tail,
                                             int64_t start) {
  const int64_t artEnd = ArtEnd(tail, start, size_, facts_.sauce);
  const auto from = [start](int64_t offset) {
    return static_cast<size_t>(offset - start);
  };

  // The night's copy: the credit line and CR LF on the first 1Ah in the
  // last 128 bytes, else at the end; whatever lay beyond them remains.
  CreditPlace credit;
  credit.append = size_;
  for (int64_t at = std::max(start, size_ - kAppendWindow); at < size_; ++at) {
    if (tail[from(at)] == kCtrlZ) {
      credit.append = at;
      break;
    }
  }
  const int64_t append = credit.append;
  std::string nightTail = tail.substr(0, from(append)) + creditLine_;
  const size_t after = from(append) + creditLine_.size();
  if (after < tail.size()) nightTail += tail.substr(after);
  const std::optional<SauceRecord> nightSauce = SauceAtEnd(nightTail);
  const int64_t nightSize = start + static_cast<int64_t>(nightTail.size());
  const int64_t nightEnd = ArtEnd(nightTail, start, nightSize, nightSauce);

  // What the art and the night's copy share is interpreted once; the copy
  // then goes on from there.
  const int64_t shared = std::min(artEnd, append);
  Show(std::string_view(tail).substr(0, from(shared)));
  night_ = art_;
  const bool nightGoesOn = firstCtrlZ_ < 0;
  Show(
      std::string_view(tail).substr(from(shared), from(artEnd) - from(shared)));
  art_.Finish();
  if (nightGoesOn) {
    const int64_t creditAt = std::min(append, nightEnd);
    night_.Feed(std::string_view(nightTail).substr(
        from(shared), from(creditAt) - from(shared)));
    if (!night_.Ended() && creditAt == append) {
      credit.row = night_.CursorRow();
      credit.column = night_.CursorColumn();
    }
    night_.Feed(std::string_view(nightTail).substr(
        from(creditAt), from(std::max(creditAt, nightEnd)) - from(creditAt)));
  }
  night_.Finish();
  credit.shown = firstCtrlZ_ < 0 || firstCtrlZ_ >= append;
  // The art's hidden note after its Ctrl-Z that the credit line, taking the
  // Ctrl-Z's place, leaves shown.
  if (firstCtrlZ_ == append && nightEnd > append && after < from(nightEnd)) {
    credit.uncovered = FirstWords(
        std::string_view(nightTail).substr(after, from(nightEnd) - after));
  }
  return credit;
}

// What kind of file it is, and how far the art reaches.
void DayScreen::Classify() {
  if (shownBytes_ > 0 && controlBytes_ * 10 > shownBytes_) {
    facts_.kind = ScreenKind::kGarbage;
    facts_.garbage = "binary bytes (" + std::to_string(controlBytes_) +
                     " control codes in " + std::to_string(shownBytes_) +
                     " bytes), not a screen";
  } else if (utf8Sequences_ >= 3 && utf8Bytes_ * 10 >= highBytes_ * 9) {
    facts_.kind = ScreenKind::kGarbage;
    facts_.garbage =
        "UTF-8 text: a caller's code page 437 terminal shows each of its " +
        std::to_string(utf8Sequences_) +
        " non-ASCII characters as two or three other glyphs";
  } else if (art_.Sequences() > 0 || art_.Strings() > 0) {
    facts_.kind = ScreenKind::kAnsiArt;
  }
  facts_.rows = art_.LastGlyphRow();
  facts_.columns = art_.WidestColumn();
}

// How the art's lines, strings, height and colours fall on a caller's
// terminal.
void DayScreen::WarnOfTheArt(bool screen) {
  if (art_.LoneLineFeeds() > 0) {
    // The staircase is what makes such lines wrap: said as itself.
    if (screen)
      Warn("lf-line-ends",
           Plural(art_.LoneLineFeeds(), "line follows", "lines follow") +
               " a line end of LF alone (the first on row " +
               std::to_string(art_.FirstLoneLineFeedRow()) +
               "): a caller's terminal moves down without going back to column "
               "1, so the art becomes a staircase; convert the file to CR LF "
               "line ends with unix2dos");
  } else if (art_.WrappedLines() > 0) {
    Warn("wide-lines", Plural(art_.WrappedLines(), "line is", "lines are") +
                           " wider than 80 columns (the first on row " +
                           std::to_string(art_.FirstWrappedRow()) +
                           "): a caller's terminal wraps " +
                           (art_.WrappedLines() == 1 ? "it" : "them") +
                           " onto the next row");
  }
  if (art_.Strings() > 0) {
    Warn("terminal-strings",
         Plural(art_.Strings(), "terminal string", "terminal strings") +
             " (ESC ] hyperlinks and palettes, ESC P and the like; the first "
             "on row " +
             std::to_string(art_.FirstStringRow()) +
             "): drawn as nothing here, but a classic DOS terminal shows "
             "them as text");
  }
  if (art_.Cut()) {
    Warn("cut", "taller than " + std::to_string(kArtMaxRows) +
                    " rows: what lies below row " +
                    std::to_string(kArtMaxRows) + " is cut here");
  }
  if (art_.ColoursLeftSet()) {
    Warn("colours-left-set",
         "colours left set at the end (attribute " +
             Hex(art_.CurrentAttribute()) +
             "): the credit line and what the board sends next are drawn in "
             "them; end the art with ESC [0m");
  }
}

// What the file's end holds: text after a Ctrl-Z, and the SAUCE record.
void DayScreen::WarnOfTheEnd(const std::string& tail, int64_t start,
                             const CreditPlace& credit) {
  if (!credit.uncovered.empty()) {
    Warn("text-after-ctrl-z-shown",
         "the credit line takes the place of the Ctrl-Z at offset " +
             std::to_string(firstCtrlZ_) +
             ", so the text after it is shown in the welcome file, below the "
             "credit line: \"" +
             credit.uncovered + "\"");
  } else if (hiddenBytes_ > 0) {
    Warn("text-after-ctrl-z",
         "a Ctrl-Z at offset " + std::to_string(firstCtrlZ_) +
             " ends the art early: " + Plural(hiddenBytes_, "byte", "bytes") +
             " after it are never shown");
  }
  if (facts_.sauce) {
    const int64_t record = size_ - static_cast<int64_t>(kSauceSize);
    if (credit.append >= record && credit.append < size_) {
      Warn("credit-over-sauce",
           "the credit line overwrites the SAUCE record from offset " +
               std::to_string(credit.append) + ", where a 1Ah stands in it");
    } else {
      Warn("credit-after-sauce",
           "a SAUCE record ends the file: the credit line lands after it, so "
           "the record is no longer the file's last 128 bytes (the art's "
           "width and flags still hold for it)");
    }
  } else if (tail.size() >= 7) {
    const size_t first =
        tail.size() > kSauceSize ? tail.size() - kSauceSize : 0;
    const size_t found = tail.find("SAUCE00", first);
    if (found != std::string::npos) {
      Warn("sauce-cut-short",
           "a SAUCE record cut short at offset " +
               std::to_string(start + static_cast<int64_t>(found)) +
               " (fewer than 128 bytes): it is not read as one");
    }
  }
}

// Where the credit line lands on a caller's screen, and what scrolls.
void DayScreen::WarnOfTheCreditLine(const CreditPlace& credit, bool screen) {
  if (!credit.shown) {
    Warn("credit-line-hidden",
         "the credit line goes after the Ctrl-Z at offset " +
             std::to_string(firstCtrlZ_) +
             ", where the art ends: a caller's terminal does not draw it");
  }
  const int creditLength = static_cast<int>(creditLine_.size()) - 2;
  if (screen && credit.row > 0 && credit.column > 1 &&
      credit.column <= kArtColumns) {
    const bool wraps = credit.column + creditLength - 1 > kArtColumns;
    Warn("credit-line-column",
         "the credit line starts on row " + std::to_string(credit.row) +
             " at column " + std::to_string(credit.column) +
             ", where the art's cursor stops, not in column 1" +
             (wraps ? " and wraps onto row " + std::to_string(credit.row + 1)
                    : std::string()) +
             ": end the art with CR LF");
  }
  const bool fitsOneScreen = art_.LastGlyphRow() <= kFirstScreenRows;
  if (fitsOneScreen && art_.LowestCursorRow() > kFirstScreenRows) {
    Warn("art-scrolls",
         "the art ends on row " + std::to_string(art_.LowestCursorRow()) +
             ": a 25-row screen scrolls it up " +
             Plural(art_.LowestCursorRow() - kFirstScreenRows, "row", "rows"));
  } else if (fitsOneScreen && credit.shown &&
             night_.LowestCursorRow() > kFirstScreenRows) {
    Warn(
        "credit-line-scrolls",
        "the credit line's row scrolls a full 25-row screen up " +
            Plural(night_.LowestCursorRow() - kFirstScreenRows, "row", "rows"));
  }
}

// Board software's own codes, a warning a family.
void DayScreen::WarnOfCodes() {
  for (int family = 0; family < kCodeFamilies; ++family) {
    const Codes& codes = codes_[family];
    if (codes.count == 0) continue;
    Warn(kCodeIds[family],
         std::string(kCodeNames[family]) + " of board software (" +
             std::to_string(codes.count) + ", the first " + codes.first +
             " on row " + std::to_string(codes.firstRow) +
             "): the board draws these, not the terminal, so they show here "
             "as typed");
  }
}

}  // namespace morlaven::picture
