// A small program for the real-terminal checks: takes the terminal over,
// writes cells in PC colours, pauses, dissolves and ends, as a run does.
//
//   present_probe [--pause SECONDS] [--dissolve] [--hold] [--backdrop]
//                 [--ready FILE] [--stats FILE]
//
// --backdrop first covers rows 1-24, columns 1-79 with the shaded backdrop of
// a run, so the dissolve has the whole screen to clear.
// --hold idles until a signal ends it; --ready writes the process id to FILE
// once the first frame is out; --stats writes what was sent and how long the
// pause took.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/pc/display.h"
#include "platform/pc/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_keyboard.h"
#include "screen/cells.h"

namespace {

using morlaven::platform::Display;

void Put(Display& display, int row, int column, const std::string& text,
         uint8_t attribute) {
  uint8_t* page = display.Memory(Display::kColourSegment);
  for (char character : text) {
    std::size_t at = static_cast<std::size_t>((row - 1) * 80 + column - 1) * 2;
    page[at] = static_cast<uint8_t>(character);
    page[at + 1] = attribute;
    ++column;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int pauseSeconds = 0;
  bool dissolve = false;
  bool hold = false;
  bool backdrop = false;
  const char* ready = nullptr;
  const char* stats = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pause" && i + 1 < argc) {
      pauseSeconds = std::atoi(argv[++i]);
    } else if (arg == "--dissolve") {
      dissolve = true;
    } else if (arg == "--hold") {
      hold = true;
    } else if (arg == "--backdrop") {
      backdrop = true;
    } else if (arg == "--ready" && i + 1 < argc) {
      ready = argv[++i];
    } else if (arg == "--stats" && i + 1 < argc) {
      stats = argv[++i];
    } else {
      std::fprintf(stderr, "present_probe: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  namespace platform = morlaven::platform;
  platform::InstallSignalHandlers();
  platform::TerminalPresenter presenter;
  std::unique_ptr<platform::PulseClock> clock;
  if (presenter.Headless()) {
    clock = std::make_unique<platform::SteppingPulseClock>();
  } else {
    clock = std::make_unique<platform::RealPulseClock>();
  }
  Display display(*clock, &presenter);
  presenter.Attach(display);

  // The first console operation: take over, hide the text cursor.
  presenter.TakeOver();
  display.firmware().cursorShape |= Display::kHiddenCursor;
  if (backdrop) {
    for (int row = 1; row <= 24; ++row) {
      Put(display, row, 1, std::string(79, '\xB1'), 0x07);
    }
  }
  Put(display, 1, 1, "BLUE", 0x01);
  Put(display, 1, 6, "RED", 0x04);
  Put(display, 1, 10, "CYAN", 0x03);
  Put(display, 1, 15, "BROWN", 0x06);
  Put(display, 2, 1, "\x01\xB1\xCD\xDB\xFE\x7F", 0x1F);
  Put(display, 3, 1, "BLINK", 0x8E);
  Put(display, 4, 1, std::string(79, '\xB1'), 0x07);
  Put(display, 5, 1, "WHITE ON RED", 0x4F);
  // The console cursor at row 6, column 11.
  display.firmware().cursorRow[0] = 5;
  display.firmware().cursorColumn[0] = 10;
  presenter.Flush();

  if (ready != nullptr) {
    std::FILE* file = std::fopen(ready, "w");
    if (file != nullptr) {
      std::fprintf(file, "%d\n", static_cast<int>(getpid()));
      std::fclose(file);
    }
  }
  while (hold) {
    presenter.Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto start = std::chrono::steady_clock::now();
  if (presenter.Headless()) {
    platform::HeadlessKeyboard().Pause(pauseSeconds);
  } else {
    platform::TerminalKeyboard(presenter, presenter.fd()).Pause(pauseSeconds);
  }
  auto paused = std::chrono::steady_clock::now() - start;
  uint64_t framesBefore = presenter.framesSent();
  start = std::chrono::steady_clock::now();
  if (dissolve) {
    int16_t attribute = 0x07;
    morlaven::screen::DissolveClear(display, attribute);
  }
  auto dissolved = std::chrono::steady_clock::now() - start;
  uint64_t dissolveFrames = presenter.framesSent() - framesBefore;
  presenter.Restore();

  if (stats != nullptr) {
    std::FILE* file = std::fopen(stats, "w");
    if (file != nullptr) {
      std::fprintf(
          file,
          "bytes %llu frames %llu pause_ms %lld dissolve_ms %lld "
          "dissolve_frames %llu\n",
          static_cast<unsigned long long>(presenter.bytesSent()),
          static_cast<unsigned long long>(presenter.framesSent()),
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(paused)
                  .count()),
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(dissolved)
                  .count()),
          static_cast<unsigned long long>(dissolveFrames));
      std::fclose(file);
    }
  }
  return 0;
}
