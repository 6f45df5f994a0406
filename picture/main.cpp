// morlaven-png: a MORLAVEN_SCREEN_DUMP snapshot as a PNG picture of the PC
// screen.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "picture/console_font.h"
#include "picture/screen_picture.h"
#include "picture/snapshot_text.h"

namespace {

using namespace morlaven::picture;

constexpr const char* kUsage =
    "Usage: morlaven-png [--snapshot N|last] [--no-cursor] DUMP PICTURE.png\n";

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
    "The font: console-setup's 16-line VGA fonts (package "
    "console-setup-linux)\n"
    "in " MORLAVEN_CONSOLE_FONT_DIR
    ".\n"
    "Exit status: 0 the picture is written, 1 the dump or a font could not\n"
    "be read or the picture not written, 2 a usage error.\n";

int Usage(const std::string& problem) {
  std::cerr << "morlaven-png: " << problem << "\n" << kUsage;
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
void WritePicture(const std::string& path, const std::string& png) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  int error = file == nullptr ? errno : 0;
  if (file != nullptr) {
    if (std::fwrite(png.data(), 1, png.size(), file) != png.size()) {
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string which = "1";
  bool cursorWanted = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    } else if (arg == "--snapshot") {
      if (i + 1 >= argc) return Usage("--snapshot needs a number or \"last\"");
      which = argv[++i];
    } else if (arg == "--no-cursor") {
      cursorWanted = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(arg);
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
    std::cerr << "morlaven-png: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
