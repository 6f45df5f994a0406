/*
 * Reads day files through the run's file services, feeds their bytes to a picture::DayScreen and
 * words what the screen turned out to be. CheckScreens calls ReadDayScreen for each name and keeps
 * the outcome in a ScreenEntry; ScreenKindId and ScreensSection work from those entries alone and
 * open no file. The reads share one slot, so a file has to be closed before the next is opened, on
 * failure too.
 */
#include "driver/screen_check.h"

#include <algorithm>

#include "driver/install.h"
#include "driver/messages.h"
#include "platform/error.h"

namespace morlaven::driver {

namespace {

constexpr int16_t kSlot = 1;
// Both the buffer's size and the most one ReadBlock call is asked for, so a read cannot run past
// the buffer.
constexpr int32_t kBlock = 65536;

// Fills up with spaces to `width` bytes; a text already that long comes back whole, never cut.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::unique_ptr<picture::DayScreen> ReadDayScreen(FileServices& files,
                                                  const Text& dosName) {
  auto screen = std::make_unique<picture::DayScreen>(kCreditLine);
  try {
    files.OpenForReading(dosName, kSlot);
    // The length is taken once and counted down: 100000 bytes are asked for as 65536, then 34464.
    int32_t left = files.Length(kSlot);
    std::string block(kBlock, '\0');
    while (left > 0) {
      const int32_t got =
          files.ReadBlock(kSlot, reinterpret_cast<uint8_t*>(block.data()),
                          std::min(left, kBlock));
      // A read that gives nothing before the count is used up ends the loop, which would otherwise
      // never finish.
      if (got <= 0) break;
      // Only the `got` bytes just read go on; after a shorter read the rest of the block still
      // holds older bytes.
      screen->Add(std::string_view(block).substr(0, static_cast<size_t>(got)));
      left -= got;
    }
    files.Close(kSlot);
  } catch (const ErrorCode&) {
    files.CloseAllQuietly();
    throw;
  }
  // Finish comes after the last block and before a caller asks for the facts; an empty file gets
  // here too, having added nothing.
  screen->Finish();
  return screen;
}

std::string ScreenSummary(const picture::ScreenFacts& facts) {
  std::string text;
  switch (facts.kind) {
    case picture::ScreenKind::kAnsiArt:
      text = "ANSI art";
      break;
    case picture::ScreenKind::kPlainText:
      text = "plain text";
      break;
    case picture::ScreenKind::kGarbage:
      text = "garbage: " + facts.garbage;
      break;
  }
  // Without rows there is no size worth giving, so the text says so instead of counting zeros.
  // Otherwise each count picks its own word, as in "1 row x 80 columns".
  if (facts.rows == 0) {
    text += ", nothing drawn";
  } else {
    text += ", " + std::to_string(facts.rows) +
            (facts.rows == 1 ? " row x " : " rows x ") +
            std::to_string(facts.columns) +
            (facts.columns == 1 ? " column" : " columns");
  }
  if (facts.sauce) {
    text += "; SAUCE";
    if (!facts.sauce->title.empty()) text += " \"" + facts.sauce->title + "\"";
    if (!facts.sauce->author.empty()) {
      text += " by \"" + facts.sauce->author + "\"";
    }
    if (facts.sauce->IceColours()) text += ", iCE colours";
  }
  return text;
}

std::vector<ScreenEntry> CheckScreens(FileServices& files,
                                      const std::vector<Text>& dosNames) {
  std::vector<ScreenEntry> screens;
  for (const Text& name : dosNames) {
    // The entry is added before the read, so a file that fails still has its place and the entries
    // keep the order of `dosNames`.
    ScreenEntry& entry = screens.emplace_back();
    entry.dosName = name;
    try {
      const std::unique_ptr<picture::DayScreen> screen =
          ReadDayScreen(files, name);
      entry.read = screen->size() == 0 ? ScreenEntry::Read::kEmpty
                                       : ScreenEntry::Read::kRead;
      entry.facts = screen->facts();
    } catch (const ErrorCode&) {
      entry.read = ScreenEntry::Read::kNotRead;
    }
  }
  return screens;
}

const char* ScreenKindId(const ScreenEntry& entry) {
  if (entry.read == ScreenEntry::Read::kEmpty) return "empty";
  if (entry.read == ScreenEntry::Read::kNotRead) return "not-read";
  switch (entry.facts.kind) {
    case picture::ScreenKind::kAnsiArt:
      return "ansi-art";
    case picture::ScreenKind::kPlainText:
      return "plain-text";
    case picture::ScreenKind::kGarbage:
      break;
  }
  return "garbage";
}

std::string ScreensSection(const std::vector<ScreenEntry>& screens) {
  std::size_t nameWidth = 0;
  for (const ScreenEntry& entry : screens) {
    // Measured on the printable form, which can be longer than the name: one LF byte shows as the
    // four of <LF>.
    nameWidth = std::max(nameWidth, Printable(entry.dosName).size());
  }
  std::string out = "Screens as a caller's terminal shows them:\n";
  for (const ScreenEntry& entry : screens) {
    out += "    " + Padded(Printable(entry.dosName), nameWidth) + "  ";
    if (entry.read == ScreenEntry::Read::kNotRead) {
      out += "not read (its state above says why)\n";
      continue;
    }
    if (entry.read == ScreenEntry::Read::kEmpty) {
      out += "empty: nothing to draw\n";
      continue;
    }
    out += ScreenSummary(entry.facts) + "\n";
    for (const picture::ScreenWarning& warning : entry.facts.warnings) {
      out += "      warning: " + warning.text + "\n";
    }
  }
  return out;
}

}  // namespace morlaven::driver
