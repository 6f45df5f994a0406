#pragma once
// In-process runs of the installation and of the error report: an emulated
// display whose presentation keeps every distinct frame it is offered, a
// keyboard that keeps the screen of every pause, and a real temporary
// directory mapped as drive C:.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/morlaven.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/date.h"
#include "platform/pc/display.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/presentation.h"
#include "platform/terminal/snapshot.h"
#include "platform/text.h"
#include "screen/console.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/temp_dir.h"

namespace morlaven::progress_test {

namespace fs = std::filesystem;

using test::kColumns;
using test::kPageBytes;
using test::kRows;

// Page 0 as it stood at one moment, with rows and columns counted from 1.
struct Frame {
  std::vector<uint8_t> cells;

  static Frame Of(const platform::Display& display) {
    const uint8_t* page = display.Page0();
    return Frame{std::vector<uint8_t>(page, page + kPageBytes)};
  }
  uint8_t Char(int row, int column) const {
    return test::CellChar(cells.data(), row, column);
  }
  uint8_t Attr(int row, int column) const {
    return test::CellAttr(cells.data(), row, column);
  }
  // The 80 glyphs of a row in UTF-8: ASCII as it stands, the progress
  // display's blocks as their glyphs, anything else as "?".
  std::string Glyphs(int row) const {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
      const uint8_t code = Char(row, column);
      if (code == 219) {
        text += "█";
      } else if (code == 254) {
        text += "■";
      } else if (code >= 32 && code < 127) {
        text += static_cast<char>(code);
      } else {
        text += '?';
      }
    }
    return text;
  }
  // The 80 attributes of a row, two hex digits each.
  std::string Attrs(int row) const { return test::RowAttrs(cells.data(), row); }
  // `count` characters of a row from `column` on, as they stand.
  std::string Chars(int row, int column, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += static_cast<char>(Char(row, column + i));
    }
    return text;
  }
  // True when every cell of the row is a blank in `attribute`.
  bool BlankRow(int row, uint8_t attribute) const {
    for (int column = 1; column <= kColumns; ++column) {
      if (Char(row, column) != 32 || Attr(row, column) != attribute) {
        return false;
      }
    }
    return true;
  }
  bool operator==(const Frame&) const = default;
};

// An expected row of glyphs: `text` padded with blanks to 80 columns.
inline std::string Row(const std::string& text) {
  size_t glyphs = 0;
  for (const char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++glyphs;
  }
  return text + std::string(glyphs < 80 ? 80 - glyphs : 0, ' ');
}
// `count` copies of a glyph.
inline std::string Repeat(const std::string& glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}
// An expected row of attributes from runs "COUNTxHH", e.g. {"13x07",
// "67x30"}; the runs must cover 80 columns.
inline std::string AttrRow(const std::vector<std::string>& runs) {
  std::string text;
  for (const std::string& run : runs) {
    const size_t x = run.find('x');
    const int count = std::stoi(run.substr(0, x));
    for (int i = 0; i < count; ++i) text += run.substr(x + 1, 2);
  }
  EXPECT_EQ(text.size(), 160u) << "attribute runs do not cover 80 columns";
  return text;
}

// The presentation of the emulated display: keeps each frame it is offered
// that differs from the one before, as a terminal would show it.
class FrameRecorder final : public platform::Presentation {
 public:
  void Attach(const platform::Display& display) { display_ = &display; }
  void Idle() override { Offer(); }
  void Flush() override { Offer(); }
  bool recording = true;
  std::vector<Frame> frames;

 private:
  void Offer() {
    if (display_ == nullptr || !recording) return;
    Frame now = Frame::Of(*display_);
    if (frames.empty() || !(frames.back() == now)) {
      frames.push_back(std::move(now));
    }
  }
  const platform::Display* display_ = nullptr;
};

// A keyboard nobody presses: every pause returns at once, keeping its
// length, the screen and the console cursor as they were when it began.
class PauseRecorder final : public platform::Keyboard {
 public:
  void Attach(const platform::Display& display,
              const screen::Console& console) {
    display_ = &display;
    console_ = &console;
  }
  void Pause(int32_t seconds) override {
    seconds_.push_back(seconds);
    screens.push_back(Frame::Of(*display_));
    cursors.emplace_back(console_->row(), console_->column());
  }
  const std::vector<int32_t>& seconds() const { return seconds_; }
  std::vector<Frame> screens;
  std::vector<std::pair<int, int>> cursors;

 private:
  const platform::Display* display_ = nullptr;
  const screen::Console* console_ = nullptr;
  std::vector<int32_t> seconds_;
};

// Every platform service of a run, in-process: drive C: is the temporary
// directory and also the host working directory, so C:'s current directory
// is its root. The date is Sunday 20 December 2026 unless a run is given
// another.
struct InProcess {
  InProcess() {
    frames.Attach(display);
    keyboard.Attach(display, console);
    platform::DriveMap drives;
    drives.hostDirs['C' - 'A'] = dir.path().string();
    dos = std::make_unique<platform::DosFileSystem>(drives, dir.path());
    files = std::make_unique<driver::FileServices>(*dos);
  }
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  // The services of a run on `today`, taking snapshots into `shots`.
  driver::RunServices Services(platform::DateService& today,
                               platform::Snapshots& shots) {
    return driver::RunServices{
        display,
        console,
        keyboard,
        today,
        *files,
        shots,
        [this](std::string_view bytes) { output += bytes; },
        nullptr};
  }
  driver::RunServices Services() { return Services(date, snapshots); }

  test::TempDir dir{"progress"};
  platform::SteppingPulseClock clock;
  FrameRecorder frames;
  platform::Display display{clock, &frames};
  screen::Console console{display};
  PauseRecorder keyboard;
  platform::FixedDateService date{platform::SystemDate{2026, 12, 20, 0}};
  std::unique_ptr<platform::DosFileSystem> dos;
  std::unique_ptr<driver::FileServices> files;
  platform::Snapshots snapshots{""};
  std::string output;  // standard output of the run
};

}  // namespace morlaven::progress_test
