#pragma once
// A day file read once from start to end, in pieces of any size: the
// screen it draws on a caller's terminal, what kind of file it is, its
// SAUCE record, and the same file as the night installs it, with the
// credit line where the append rule puts it. Memory stays bounded whatever
// the file's size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "art/ansi_screen.h"

namespace morlaven::picture {

inline constexpr size_t kSauceSize = 128;

// The art scene's trailer: the file's last 128 bytes, beginning SAUCE00.
struct SauceRecord {
  // As UTF-8, trailing blanks and NULs removed; control bytes and the
  // blank-looking NUL and FFh shown as <XX>.
  std::string title;
  std::string author;
  std::string group;
  uint8_t dataType = 0;
  uint8_t fileType = 0;
  uint16_t width = 0;   // TInfo1: columns, for character art
  uint16_t height = 0;  // TInfo2: rows
  uint8_t comments = 0;
  uint8_t flags = 0;
  // Bit 0 of the flags: bit 7 of an attribute is a bright background.
  bool IceColours() const { return (flags & 1) != 0; }
};

// The record that `last` (a file's last 128 bytes) is; none when it is
// shorter or does not begin SAUCE00.
std::optional<SauceRecord> ReadSauce(std::string_view last);

enum class ScreenKind : uint8_t { kAnsiArt, kPlainText, kGarbage };

// One thing a caller would see that the sysop may not mean: `id` names the
// kind of warning and stays the same from release to release (for
// monitoring); `text` says it and its fix.
struct ScreenWarning {
  std::string id;
  std::string text;
  bool operator==(const ScreenWarning&) const = default;
};

// The placeholder codes of board software, by family.
enum class CodeFamily : uint8_t { kAtX, kPipe, kPercent, kCtrlA };
inline constexpr int kCodeFamilies = 4;

struct ScreenFacts {
  ScreenKind kind = ScreenKind::kPlainText;
  // For garbage: what makes it so.
  std::string garbage;
  int rows = 0;     // the last row holding a glyph
  int columns = 0;  // the widest column holding one
  std::optional<SauceRecord> sauce;
  // What a caller's terminal makes of the file, and of the night's welcome
  // file (the credit line in it), as warnings for the sysop.
  std::vector<ScreenWarning> warnings;
};

class DayScreen {
 public:
  // `creditLine` goes into the night's copy by the append rule, followed
  // by CR LF.
  explicit DayScreen(std::string_view creditLine);

  void Add(std::string_view bytes);
  // The end of the file: the record, the kind, the night's copy.
  void Finish();

  // The day file drawn, and the welcome file the night makes of it.
  const AnsiScreen& art() const { return art_; }
  const AnsiScreen& night() const { return night_; }
  const ScreenFacts& facts() const { return facts_; }
  int64_t size() const { return size_; }
  bool IceColours() const {
    return facts_.sauce.has_value() && facts_.sauce->IceColours();
  }

 private:
  void Show(std::string_view bytes);
  void Scan(uint8_t byte);
  void Code(CodeFamily family, std::string code);
  void Warn(const char* id, std::string text);

  // Where the night's credit line goes, and how a caller sees it.
  struct CreditPlace {
    int64_t append = 0;  // the offset it is written at
    int row = 0;         // where the art's cursor stands then (0: nowhere)
    int column = 0;
    bool shown = true;      // before the art's end
    std::string uncovered;  // the hidden text it leaves shown
  };
  // The file's last bytes drawn as the art, and as the night's copy with
  // the credit line.
  CreditPlace ShowTheEnd(const std::string& tail, int64_t start);
  void Classify();
  void WarnOfTheArt(bool screen);
  void WarnOfTheEnd(const std::string& tail, int64_t start,
                    const CreditPlace& credit);
  void WarnOfTheCreditLine(const CreditPlace& credit, bool screen);
  void WarnOfCodes();

  std::string creditLine_;
  AnsiScreen art_;
  AnsiScreen night_;
  ScreenFacts facts_;
  // The file's last bytes, not yet shown: the record, its comments and the
  // credit line's place all lie among them.
  std::string pending_;
  int64_t size_ = 0;
  int64_t shownUpTo_ = 0;  // bytes handed to the art so far
  int64_t firstCtrlZ_ = -1;
  // Bytes other than 1Ah and 0 after the first Ctrl-Z, before the record.
  int64_t hiddenBytes_ = 0;
  // What the bytes before the first Ctrl-Z are made of.
  int64_t shownBytes_ = 0;
  int64_t controlBytes_ = 0;
  int64_t highBytes_ = 0;
  int64_t utf8Sequences_ = 0;
  int64_t utf8Bytes_ = 0;
  int utf8Expected_ = 0;  // continuation bytes still to come
  int utf8Length_ = 0;
  uint32_t recent_ = 0;  // the last three bytes shown, oldest highest
  struct Codes {
    int64_t count = 0;
    std::string first;
    int firstRow = 0;
  };
  Codes codes_[kCodeFamilies];
};

}  // namespace morlaven::picture
