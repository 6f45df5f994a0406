// morlaven-png: a MORLAVEN_SCREEN_DUMP snapshot as a PNG picture of the PC
// screen; a day file as a caller's terminal shows it; a board's day files on
// one sheet.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "picture/console_font.h"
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

int Usage(const std::string& problem) {
  std::cerr << "morlaven-png: " << platform::Printable(problem) << "\n"
            << kUsage;
  return 2;
}

std::string ReadAll(const std::string& path) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY);
  std::string bytes;
  int error = fd < 0 ? errno : 0;
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (fd > STDIN_FILENO) ::close(fd);
  if (error != 0) {
    throw PictureError("cannot read " + path + ": " + std::strerror(error));
  }
  return bytes;
}

// Written beside the target and renamed over it, so a failed write never
// leaves half a picture.
void WritePicture(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  int error = file == nullptr ? errno : 0;
  if (file != nullptr) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  }
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    std::remove(temporary.c_str());
    throw PictureError("cannot write " + path + ": " + std::strerror(error));
  }
}

std::array<GlyphRows, 256> LoadGlyphs() {
  std::vector<ConsoleFont> fonts;
  for (const std::string& path : PcFontFiles(MORLAVEN_CONSOLE_FONT_DIR)) {
    fonts.push_back(ConsoleFont::Load(path));
  }
  return PcGlyphs(fonts);
}

// A file on this machine read through the art's reader in pieces, so that
// its size costs time only.
std::unique_ptr<DayScreen> ReadScreenFile(const std::string& path) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY);
  auto screen = std::make_unique<DayScreen>(driver::kCreditLine);
  int error = fd < 0 ? errno : 0;
  std::string buffer(65536, '\0');
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    screen->Add(std::string_view(buffer).substr(0, static_cast<size_t>(n)));
  }
  if (fd > STDIN_FILENO) ::close(fd);
  if (error != 0) {
    throw PictureError("cannot read " + path + ": " + std::strerror(error));
  }
  screen->Finish();
  return screen;
}

int DrawScreenFile(const std::string& file, int rows, const std::string& dump,
                   const std::string& picturePath) {
  const std::unique_ptr<DayScreen> screen = ReadScreenFile(file);
  const AnsiScreen& art = screen->art();
  const int drawn = rows > 0 ? rows : art.Height();
  if (!dump.empty()) {
    WritePicture(dump, ArtDump(art, drawn, screen->IceColours()));
  }
  WritePicture(picturePath, EncodePng(DrawArt(art, drawn, screen->IceColours(),
                                              LoadGlyphs())));
  return 0;
}

// The board's day files, read as --check reads them.
int DrawSheetOf(const std::string& config, const std::string& picturePath) {
  const platform::DriveMapParse drives =
      platform::ParseDriveMap(std::getenv("MORLAVEN_DRIVES"));
  if (!drives.ok) {
    std::cerr << "morlaven-png: " << platform::DriveMapLine(drives.error)
              << "\n";
    return 2;
  }
  platform::DosFileSystem dos(drives.map, platform::HostWorkingDirectory());
  dos.SetInspectOnly();
  driver::FileServices files(dos);
  platform::HostDateService date;
  const Text configPath = driver::ConfigPathFromTail(config);
  Text welcomeDir;
  Text dayFileDir;
  int16_t monthMode = 0;
  try {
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
  const int16_t nights = monthMode == 0 ? 7 : 31;
  std::vector<std::unique_ptr<DayScreen>> screens;
  std::vector<SheetEntry> entries;
  for (int16_t night = 1; night <= nights; ++night) {
    const Text name = driver::DayFileName(monthMode, night);
    const Text dosName = dayFileDir + name;
    SheetEntry entry;
    entry.caption = UpperAscii(name.substr(1)) + "  " +
                    (monthMode == 0 ? driver::WeekdayName(night)
                                    : "day " + std::to_string(night));
    entry.tonight = night == today;
    bool installs = false;
    entry.state = driver::NightStateOf(files, dosName, installs);
    if (installs) {
      try {
        screens.push_back(driver::ReadDayScreen(files, dosName));
        entry.screen = &screens.back()->art();
        entry.iceColours = screens.back()->IceColours();
      } catch (const ErrorCode& failure) {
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
  WritePicture(picturePath,
               EncodePng(DrawSheet(heading, entries, LoadGlyphs())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string which = "1";
  bool snapshotGiven = false;
  bool cursorWanted = true;
  std::string screenFile;
  std::string rowsText;
  std::string cellsFile;
  std::string sheetConfig;
  bool screenMode = false;
  bool sheetMode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    } else if (arg == "--version") {
      std::cout << "morlaven-png " << morlaven::driver::kVersion << "\n";
      return 0;
    } else if (arg == "--snapshot") {
      if (!value(which)) return Usage("--snapshot needs a number or \"last\"");
      snapshotGiven = true;
    } else if (arg == "--no-cursor") {
      cursorWanted = false;
    } else if (arg == "--screen") {
      if (!value(screenFile)) return Usage("--screen needs a file");
      screenMode = true;
    } else if (arg == "--rows") {
      if (!value(rowsText)) return Usage("--rows needs a number");
    } else if (arg == "--dump") {
      if (!value(cellsFile) || cellsFile.empty()) {
        return Usage("--dump needs a file");
      }
    } else if (arg == "--sheet") {
      if (!value(sheetConfig)) return Usage("--sheet needs a configuration");
      sheetMode = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (screenMode && sheetMode) {
    return Usage("--screen and --sheet draw different pictures: give one");
  }
  if (!screenMode && (!rowsText.empty() || !cellsFile.empty())) {
    return Usage("--rows and --dump go with --screen");
  }
  if ((screenMode || sheetMode) && (snapshotGiven || !cursorWanted)) {
    return Usage("--snapshot and --no-cursor go with a dump file");
  }
  if ((screenMode || sheetMode) && files.size() != 1) {
    return Usage("one picture file is needed");
  }
  int rows = 0;
  if (!rowsText.empty()) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(rowsText.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || n < 1 || n > kArtMaxRows) {
      return Usage("--rows " + rowsText + ": not a number from 1 to 1000");
    }
    rows = static_cast<int>(n);
  }
  if (screenMode || sheetMode) {
    try {
      return screenMode ? DrawScreenFile(screenFile, rows, cellsFile, files[0])
                        : DrawSheetOf(sheetConfig, files[0]);
    } catch (const PictureError& e) {
      std::cerr << "morlaven-png: " << platform::Printable(e.what()) << "\n";
      return 1;
    } catch (const std::bad_alloc&) {
      std::cerr << "morlaven-png: out of memory\n";
      return 1;
    }
  }
  if (files.size() != 2)
    return Usage("a dump file and a picture file are needed");
  long index = 0;
  if (which != "last") {
    char* end = nullptr;
    errno = 0;
    index = std::strtol(which.c_str(), &end, 10);
    if (which.empty() || *end != '\0' || errno != 0 || index < 1) {
      return Usage("--snapshot " + which + ": not a number from 1 or \"last\"");
    }
  }

  try {
    const std::string& dump = files[0];
    std::vector<ScreenSnapshot> snapshots;
    try {
      snapshots = ReadSnapshots(ReadAll(dump));
    } catch (const PictureError& e) {
      throw PictureError(dump + ": " + e.what());
    }
    if (snapshots.empty()) throw PictureError(dump + ": no snapshot in it");
    if (which == "last") index = static_cast<long>(snapshots.size());
    if (static_cast<size_t>(index) > snapshots.size()) {
      throw PictureError(dump + ": no snapshot " + which + " (it holds " +
                         std::to_string(snapshots.size()) + ")");
    }
    std::vector<ConsoleFont> fonts;
    for (const std::string& path : PcFontFiles(MORLAVEN_CONSOLE_FONT_DIR)) {
      fonts.push_back(ConsoleFont::Load(path));
    }
    const ScreenSnapshot& snapshot = snapshots[static_cast<size_t>(index - 1)];
    // The program hides the text cursor from its first console operation
    // until it ends, so only the end of the run shows it.
    const bool showCursor = cursorWanted && snapshot.kind == "exit";
    const Picture picture = DrawScreen(snapshot, PcGlyphs(fonts), showCursor);
    WritePicture(files[1], EncodePng(picture));
  } catch (const PictureError& e) {
    std::cerr << "morlaven-png: " << platform::Printable(e.what()) << "\n";
    return 1;
  }
  return 0;
}
