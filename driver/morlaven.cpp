#include "driver/morlaven.h"

#include <string_view>

#include "calendar/dates.h"
#include "calendar/fields.h"
#include "driver/config.h"
#include "driver/install.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "driver/version.h"
#include "platform/error.h"
#include "screen/cells.h"
#include "screen/pb_1.h"

namespace morlaven::driver {

namespace {

// The build settings of the title panel.
constexpr std::string_view kProductLine1 = "Welcome Screen";
constexpr std::string_view kProductLine2 = "Installer Tool";
constexpr std::string_view kVersionWord = "Version ";
constexpr std::string_view kTagline = "Fresh screens daily";
constexpr std::string_view kMakersNotice = "Public domain software";
// The texts are written at fixed columns in a panel whose interior is columns 29 to 53, so their
// lengths are pinned here. The tagline runs from 33 to 51 and the notice from 31 to 52. A version
// of other than four characters breaks 8 + 4 = 12 and stops the build, since it would no longer
// sit centred.
static_assert(kProductLine1.size() == 14 && kProductLine2.size() == 14);
static_assert(kVersionWord.size() + kVersion.size() == 12);
static_assert(kTagline.size() == 19 && kMakersNotice.size() == 22);

// The position is the lookup key: field 1 is Sunday, as WeekdayName counts. The names follow the
// commas directly, because a space would become part of the name.
constexpr const char* kWeekdayList =
    "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday";

// Where each step that can fail before arming lies in the loaded program,
// as the fatal report shows it (segment:offset).
constexpr const char* kAtConfiguration = "13A5:0041";
constexpr const char* kAtDelete = "13A5:0093";
constexpr const char* kAtTitle = "13A5:00E7";

// Assigns the panel settings again (DrawWindow resets its one-shot options)
// and draws the panel with the given interior.
void DrawPanel(screen::Console& console, RunState& run, int16_t top,
               int16_t left, int16_t bottom, int16_t right) {
  // A reference, so the assignments and what DrawWindow resets both land in run.window. All its
  // fields are set on each call, so nothing of the previous panel carries over.
  RunState::Window& w = run.window;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.frameStyle = 2;
  w.frameChar = "";
  w.foreColor = 15;
  w.backColor = 3;
  w.explode = 0;
  w.shadow = -2;
  w.titleColor = 14;
  w.title = "";
  w.page = 0;
  w.fastWrite = -1;
  screen::DrawWindow(console, w.top, w.left, w.bottom, w.right, w.frameStyle,
                     w.frameChar, w.foreColor, w.backColor, w.explode, w.shadow,
                     w.titleColor, w.title, w.page, w.fastWrite);
}

void WriteLineAt(screen::Console& console, int16_t row, int16_t column,
                 int16_t foreground, std::string_view text) {
  console.MoveCursor(row, column);
  // Background 3 is the panel's own backColor, so the text shows no box of another colour.
  console.SetColors(foreground, 3);
  console.WriteText(Text(text), true);
}

void FatalReport(RunServices& services, int16_t code, const char* location) {
  services.writeOutput(
      Text("\r\n") + StandardMessage(code) +
      " in line No line number in module MORLAVEN at address " + location +
      "\r\n");
  // The files are closed before the key prompt, so that none stays open while the run waits.
  services.files.CloseAllQuietly();
  // Calling an empty std::function throws, so without a terminal the whole prompt is left out.
  if (services.waitForKey) {
    services.writeOutput("\r\nHit any key to return to system");
    services.waitForKey();
    services.writeOutput("\r\n");
  }
}

// The pause after a message: a snapshot, then five seconds or a key.
void Pause(RunServices& services) {
  services.snapshots.Take("pause", services.display, services.console.row(),
                          services.console.column());
  services.keyboard.Pause(5);
}

void Clear(RunServices& services) {
  int16_t attribute = 0;
  // MakeAttr returns the attribute through its last argument: foreground 7 on background 0, light
  // grey on black.
  screen::MakeAttr(7, 0, attribute);
  screen::DissolveClear(services.display, attribute);
}

// Must run before DayFileName is called, because it fills run.DayNumber. The longest weekday text
// just fits the panel: "installing for " is 15 characters and "Wednesday" 9, so from column 30 it
// ends at 53, the last interior column.
void ChooseAndShowDay(RunServices& services, RunState& run) {
  screen::Console& console = services.console;
  const bool weekdays = run.MonthMode == 0;
  ChooseDay(services.date, run.MonthMode, run.DayNumber, run.DayName);
  DrawPanel(console, run, 12, 29, 12, 53);
  console.SetColors(14, 3);
  console.MoveCursor(12, 30);
  console.WriteText(weekdays ? "installing for " : "installing for day", false);
  console.SetColors(12, 3);
  if (weekdays) {
    console.WriteText(run.DayName, false);
  } else {
    console.WriteNumber(run.DayNumber, false);
  }
}

}  // namespace

// FindField counts from 1 and substr from 0, hence the - 1. Day 3 is found at start 15 with length
// 7, which gives "Tuesday". For a number that names no field, a start just past the end is still
// legal for substr; one further would throw.
Text WeekdayName(int16_t dayNumber) {
  int16_t start = 0;
  int16_t length = 0;
  const Text list = kWeekdayList;
  calendar::FindField(list, ",", dayNumber, start, length);
  // A number that names no field gives the empty text at the list's end.
  return list.substr(static_cast<size_t>(start - 1),
                     static_cast<size_t>(length));
}

void ChooseDay(platform::DateService& date, const int16_t& monthMode,
               int16_t& dayNumber, Text& dayName) {
  // Any mode but 0 selects the day of the month. dayName is then left as it was, and the month and
  // year that SplitDate also gives are dropped.
  if (monthMode == 0) {
    calendar::WeekdayNumber(date, dayNumber);
    dayName = WeekdayName(dayNumber);
  } else {
    int16_t month = 0;
    int16_t year = 0;
    calendar::SplitDate(month, dayNumber, year, calendar::TodayDate(date));
  }
}

std::string FailureLineOf(const ErrorCode& failure, driver::Activity doing,
                          const Text& configPath) {
  // Only the code of the failure is kept here. Its detail is replaced by the usage note, as there
  // is no file name to report on.
  if (doing == driver::Activity::kReadingConfiguration && configPath.empty()) {
    FailureDetail detail;
    detail.note = driver::kNoteNoConfiguration;
    return driver::FailureLine(ErrorCode(failure.code(), detail), doing);
  }
  std::string line = driver::FailureLine(failure, doing);
  // The separator hint is limited to these two codes, since a file that was found cannot have lost
  // its backslashes. Typed unquoted in a Unix shell, C:\BBS\MORLAVEN.CFG arrives as
  // C:BBSMORLAVEN.CFG and ends here.
  const bool notFound = failure.code() == err::kFileNotFound ||
                        failure.code() == err::kPathNotFound;
  if (doing == driver::Activity::kReadingConfiguration && notFound &&
      driver::DriveButNoSeparator(configPath)) {
    line += std::string("; ") + driver::kNoteNoSeparator;
  }
  return line;
}

void ReportError(RunServices& services, const RunState& run, int16_t code) {
  screen::Console& console = services.console;
  console.SetColors(12, 3);
  // Row 18, column 17 lies inside the copy panel (rows 18 to 20, columns 13 to 70), which
  // RunMorlaven draws at the start of its armed part.
  console.MoveCursor(18, 17);
  // " dose not exist" and "occured" are the system's own texts, spelling
  // included: the screen shows them as it always has (ARCHITECTURE.md).
  switch (code) {
    case err::kBadFileNameOrNumber:
    case err::kBadFileName:
      console.WriteText("illegal filename", false);
      break;
    case err::kFileNotFound:
      console.WriteText(screen::UpperCase(run.SourcePath) + " dose not exist",
                        false);
      break;
    case err::kFileAlreadyOpen:
      console.WriteText("file cannot be copied onto itself", false);
      break;
    case err::kDiskFull:
      console.WriteText("the destination disk is full", false);
      break;
    case err::kPathNotFound:
      console.WriteText("path not found", true);
      break;
    default:
      console.WriteText("an error has occured. check disk and drive.", false);
      break;
  }
  Pause(services);
  Clear(services);
}

int RunMorlaven(RunServices& services, const Text& commandTail) {
  screen::Console& console = services.console;
  RunState run;

  // Starting: a failure ends the run with the fatal report.
  const char* location = kAtConfiguration;
  run.Doing = driver::Activity::kReadingConfiguration;
  try {
    // An allocation failure ends the run as its code does (7).
    OutOfMemoryAsCode([&] {
      run.ConfigPath = ConfigPathFromTail(commandTail);
      ReadConfiguration(services.files, run.ConfigPath, run.WelcomeDir,
                        run.DayFileDir, run.MonthMode);

      // The old welcome file stays until its replacement is complete: here
      // only what would have made its deletion fail is checked.
      location = kAtDelete;
      run.Doing = driver::Activity::kCheckingWelcomeFile;
      services.files.CheckDelete(run.WelcomeDir + kWelcomeName);

      location = kAtTitle;
      run.Doing = driver::Activity::kDrawingScreen;
      console.MoveCursor(1, 1);
      const Text shade = screen::RepeatChar(79, 177);
      for (int fill = 0; fill < 25; ++fill) console.WriteText(shade, false);

      DrawPanel(console, run, 3, 29, 7, 53);
      WriteLineAt(console, 3, 35, 1, kProductLine1);
      WriteLineAt(console, 4, 35, 1, kProductLine2);
      WriteLineAt(console, 5, 36, 1, Text(kVersionWord) + Text(kVersion));
      WriteLineAt(console, 6, 33, 4, kTagline);
      WriteLineAt(console, 7, 31, 6, kMakersNotice);
    });
  } catch (const ErrorCode& failure) {
    services.failureLine = FailureLineOf(failure, run.Doing, run.ConfigPath);
    services.failureLocked =
        failure.detail() != nullptr && failure.detail()->locked;
    FatalReport(services, failure.code(), location);
    return failure.code();
  }

  // Armed: every failure from here on ends in the error report.
  int status = 0;
  try {
    OutOfMemoryAsCode([&] {
      DrawPanel(console, run, 18, 13, 20, 70);
      ChooseAndShowDay(services, run);
      const Text dayFile = DayFileName(run.MonthMode, run.DayNumber);
      // The progress is seen on a terminal, or kept by the snapshots.
      const bool progressSeen = !services.display.presentation().Headless() ||
                                services.snapshots.Asked();
      if (!dayFile.empty()) {
        InstallDay(console, services.files, run, dayFile, progressSeen);
      }
      DrawPanel(console, run, 18, 13, 20, 70);
      console.SetColors(14, 3);
      console.MoveCursor(19, 27);
      console.WriteText("Welcome file now installed !!!", true);
      Pause(services);
      Clear(services);
      console.MoveCursor(1, 1);
    });
  } catch (const ErrorCode& failure) {
    status = failure.code();
    services.failureLine = FailureLineOf(failure, run.Doing, run.ConfigPath);
    services.failureLocked =
        failure.detail() != nullptr && failure.detail()->locked;
    services.files.DiscardReplacement();
    try {
      OutOfMemoryAsCode([&] { ReportError(services, run, failure.code()); });
    } catch (const ErrorCode&) {
      // Entered at most once: a failure inside the report ends the run.
    }
  }
  services.files.CloseAllQuietly();
  services.snapshots.Take("exit", services.display, console.row(),
                          console.column());
  return status;
}

}  // namespace morlaven::driver
