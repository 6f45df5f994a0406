// morlaven-png: a MORLAVEN_SCREEN_DUMP snapshot as a PNG picture of the PC
// screen; a day file as a caller's terminal shows it; a board's day files on
// one sheet.

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "art/day_screen.h"
#include "driver/check.h"
#include "driver/config.h"
#include "driver/files.h"
#include "driver/install.h"
#include "driver/messages.h"
#include "driver/morlaven.h"
#include "driver/screen_check.h"
#include "driver/version.h"
#include "picture/art_picture.h"
#include "picture/command_line.h"
#include "picture/console_font.h"
#include "picture/host_files.h"
#include "picture/screen_picture.h"
#include "picture/snapshot_text.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/drive_map.h"
#include "platform/pc/date.h"
#include "platform/printable.h"

namespace {

using namespace morlaven;
using namespace morlaven::picture;

constexpr const char* kUsage =
    "Usage: morlaven-png [--snapshot N|last] [--no-cursor] DUMP PICTURE.png\n"
    "       morlaven-png --screen FILE [--rows N] [--dump CELLS] PICTURE.png\n"
    "       morlaven-png --sheet CONFIG PICTURE.png\n"
    "       morlaven-png --version | --help\n";

// Printed after kUsage, so it does not repeat the synopsis. The font directory is joined in by the
// compiler, so its macro must be a string literal.
constexpr const char* kHelp =
    "Draws a snapshot of MORLAVEN_SCREEN_DUMP=DUMP as a PNG picture of the PC\n"
    "screen: 720 x 400 pixels, 80 x 25 cells of 9 x 16 in the PC's 8 x 16 "
    "text\n"
    "font, the 16 PC colours, blinking cells in their visible phase and the\n"
    "cursor as the colour adapter shows it: none in a pause snapshot (the\n"
    "program hides it while it runs), an underline in the exit snapshot.\n"
    "\n"
    "  DUMP            the dump file; - reads standard input\n"
    "  PICTURE.png     the picture to write (replaced if it exists)\n"
    "  --snapshot N    the Nth snapshot of the file, from 1 (the default), or\n"
    "                  \"last\"\n"
    "  --no-cursor     leave the cursor out\n"
    "\n"
    "--screen draws a day file (or any welcome file) as a caller's 80-column\n"
    "ANSI terminal shows it, the whole height of the art (up to 1,000 rows):\n"
    "  FILE            the file on this machine; - reads standard input\n"
    "  --rows N        only its first N rows (25: what a caller's first\n"
    "                  screen holds)\n"
    "  --dump CELLS    also write the drawn cells to CELLS in the snapshot\n"
    "                  format, headed \"--- screen\"\n"
    "\n"
    "--sheet reads the configuration CONFIG as a run does (with\n"
    "MORLAVEN_DRIVES) and draws every day file of its mode as a captioned\n"
    "thumbnail of its first 25 rows, tonight's framed; a day file that the\n"
    "night could not install shows its state from morlaven --check.\n"
    "\n"
    "The font: console-setup's 16-line VGA fonts (package "
    "console-setup-linux)\n"
    "in " MORLAVEN_CONSOLE_FONT_DIR
    ".\n"
    "Exit status: 0 the picture is written, 1 a file or a font could not be\n"
    "read or the picture not written, 2 a usage error.\n";

// Returns the exit status for a usage error, so that main can return the call's result directly.
int Usage(const std::string& problem) {
  std::cerr << "morlaven-png: " << platform::Printable(problem) << "\n"
            << kUsage;
  return 2;
}

// The PC font's glyphs, read once for the picture.
std::array<GlyphRows, 256> LoadGlyphs() {
  return LoadPcGlyphs(MORLAVEN_CONSOLE_FONT_DIR);
}

// A file on this machine read through the art's reader in pieces, so that
// its size costs time only.
std::unique_ptr<DayScreen> ReadScreenFile(const std::string& path) {
  auto screen = std::make_unique<DayScreen>(driver::kCreditLine);
  ReadHostFile(path, [&screen](std::string_view piece) { screen->Add(piece); });
  // Comes after the last piece and before the caller looks at the art.
  screen->Finish();
  return screen;
}

int DrawScreenFile(const PictureCommandLine& line) {
  const std::unique_ptr<DayScreen> screen = ReadScreenFile(line.screenFile);
  // A reference into screen, which has to outlive the drawing below.
  const AnsiScreen& art = screen->art();
  // Without a positive row count the whole height is drawn; with --rows 25, drawn is 25. The cell
  // dump and the picture share this number, so they cover the same rows.
  const int drawn = line.rows > 0 ? line.rows : art.Height();
  // Loaded before either file is written, so a font that cannot be read leaves both CELLS and the
  // picture as they were.
  const auto glyphs = LoadGlyphs();
  if (!line.cells.empty()) {
    WriteHostFile(line.cells, ArtDump(art, drawn, screen->IceColours()));
  }
  WriteHostFile(line.picture,
                EncodePng(DrawArt(art, drawn, screen->IceColours(), glyphs)));
  return 0;
}

// The whole dump is parsed before one snapshot is picked, so a malformed line refuses the file
// even when it comes after the snapshot asked for.
int DrawSnapshot(const PictureCommandLine& line) {
  const std::string& dump = line.dump;
  std::vector<ScreenSnapshot> snapshots;
  try {
    snapshots = ReadSnapshots(ReadWholeHostFile(dump));
  } catch (const PictureError& e) {
    throw PictureError(dump + ": " + e.what());
  }
  // Must come before the index is worked out: with no snapshots "last" would give index 0, which
  // passes the check against count and would then reach element -1.
  if (snapshots.empty()) throw PictureError(dump + ": no snapshot in it");
  const auto count = static_cast<int64_t>(snapshots.size());
  // A snapshot number of 0 stands for the last one: of 3 snapshots, 0 gives index 3 and so element
  // 2, while 2 gives element 1. Only the upper bound is checked below, so the number must not be
  // negative.
  const int64_t index = line.snapshot == 0 ? count : line.snapshot;
  if (index > count) {
    throw PictureError(dump + ": no snapshot " + std::to_string(index) +
                       " (it holds " + std::to_string(count) + ")");
  }
  const ScreenSnapshot& snapshot = snapshots[static_cast<size_t>(index - 1)];
  // The program hides the text cursor from its first console operation
  // until it ends, so only the end of the run shows it.
  const bool showCursor = line.cursor && snapshot.kind == "exit";
  WriteHostFile(line.picture,
                EncodePng(DrawScreen(snapshot, LoadGlyphs(), showCursor)));
  return 0;
}

// The board's day files, read as --check reads them.
int DrawSheetOf(const std::string& config, const std::string& picturePath) {
  // getenv gives a null pointer when the variable is not set, and it is passed on as it is.
  const platform::DriveMapParse drives =
      platform::ParseDriveMap(std::getenv("MORLAVEN_DRIVES"));
  if (!drives.ok) {
    std::cerr << "morlaven-png: " << platform::DriveMapLine(drives.error)
              << "\n";
    return 2;
  }
  platform::DosFileSystem dos(drives.map, platform::HostWorkingDirectory());
  // Set before the file services are used: from here on opening for writing, creating and deleting
  // answer access denied, so drawing a sheet changes nothing on the board.
  dos.SetInspectOnly();
  driver::FileServices files(dos);
  platform::HostDateService date;
  const Text configPath = driver::ConfigPathFromTail(config);
  Text welcomeDir;
  Text dayFileDir;
  int16_t monthMode = 0;
  try {
    // Fills welcomeDir, dayFileDir and monthMode. A failure arrives as an ErrorCode, which main
    // does not catch, so it has to be handled here.
    driver::ReadConfiguration(files, configPath, welcomeDir, dayFileDir,
                              monthMode);
  } catch (const ErrorCode& failure) {
    // The run's own line, said by this command.
    std::string line = driver::FailureLineOf(
        failure, driver::Activity::kReadingConfiguration, configPath);
    const std::string prefix = "morlaven:";
    if (line.starts_with(prefix))
      line.replace(0, prefix.size(), "morlaven-png:");
    std::cerr << platform::Printable(line) << "\n";
    return 1;
  }
  int16_t today = 0;
  Text todayName;
  driver::ChooseDay(date, monthMode, today, todayName);
  // Mode 0 has one file a weekday; the other has 31 whatever the month's length, so the sheet also
  // shows day 31 in a shorter month.
  const int16_t nights = monthMode == 0 ? 7 : 31;
  // Owns the screens whose art the entries only point to, so it must live until DrawSheet returns.
  // The screens sit behind unique_ptr, so they stay in place when the vector grows and the
  // pointers already stored remain valid.
  std::vector<std::unique_ptr<DayScreen>> screens;
  std::vector<SheetEntry> entries;
  for (int16_t night = 1; night <= nights; ++night) {
    const Text name = driver::DayFileName(monthMode, night);
    const Text dosName = dayFileDir + name;
    SheetEntry entry;
    // The caption leaves off the name's first character, which dosName keeps, and adds the weekday
    // or, for night 5 of the other mode, "day 5".
    entry.caption = UpperAscii(name.substr(1)) + "  " +
                    (monthMode == 0 ? driver::WeekdayName(night)
                                    : "day " + std::to_string(night));
    entry.tonight = night == today;
    bool installs = false;
    // Also sets installs; only a file that would install is read and drawn, the others show just
    // their state.
    entry.state = driver::NightStateOf(files, dosName, installs);
    if (installs) {
      try {
        screens.push_back(driver::ReadDayScreen(files, dosName));
        // Taken from the stored screen, not from a temporary, and only after the read succeeded.
        entry.screen = &screens.back()->art();
        entry.iceColours = screens.back()->IceColours();
      } catch (const ErrorCode& failure) {
        // One unreadable file does not stop the sheet: its night keeps its place, and a code of 5
        // shows as "unreadable (5)".
        entry.state =
            std::string("unreadable (") + std::to_string(failure.code()) + ")";
      }
    }
    entries.push_back(entry);
  }
  const std::string heading =
      (monthMode == 0 ? "Day files of weekday mode in "
                      : "Day files of day-of-month mode in ") +
      driver::Printable(dayFileDir) + " (tonight: " +
      (monthMode == 0 ? todayName : "day " + std::to_string(today)) + ")";
  WriteHostFile(picturePath,
                EncodePng(DrawSheet(heading, entries, LoadGlyphs())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A usage problem comes back as a kind with its text in line.problem, not as an exception, which
  // is how it gets status 2 and not the 1 at the end.
  const PictureCommandLine line = ParsePictureCommandLine(argc, argv);
  try {
    switch (line.kind) {
      case PictureCommandLine::Kind::kHelp:
        std::cout << kUsage << "\n" << kHelp;
        return 0;
      case PictureCommandLine::Kind::kVersion:
        std::cout << "morlaven-png " << morlaven::driver::kVersion << "\n";
        return 0;
      case PictureCommandLine::Kind::kUsageError:
        return Usage(line.problem);
      case PictureCommandLine::Kind::kScreen:
        return DrawScreenFile(line);
      case PictureCommandLine::Kind::kSheet:
        return DrawSheetOf(line.config, line.picture);
      case PictureCommandLine::Kind::kSnapshot:
        return DrawSnapshot(line);
    }
  } catch (const PictureError& e) {
    // The message may hold a path as the user typed it, so it goes through Printable before it
    // reaches the terminal.
    std::cerr << "morlaven-png: " << platform::Printable(e.what()) << "\n";
  } catch (const std::bad_alloc&) {
    // A fixed text, so that reporting the shortage builds no new string.
    std::cerr << "morlaven-png: out of memory\n";
  }
  // Reached after a caught exception; each case above returns its own status.
  return 1;
}
