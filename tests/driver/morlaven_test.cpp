// The error report and whole runs in-process: messages cell by cell on the
// emulated display, the pause and the clear, and what a run leaves on disk.
#include "driver/morlaven.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/install.h"
#include "driver/run_state.h"
#include "platform/error.h"
#include "tests/support/progress_fixture.h"

namespace morlaven::progress_test {
namespace {

const std::string kGeneral = "an error has occured. check disk and drive.";
const std::string kOldWelcome = "yesterday's screen\r\n";

std::string Runs(int count, const char* attribute) {
  return std::to_string(count) + "x" + attribute;
}

// Every cell blank in light grey on black: the dissolving clear is done.
void ExpectClearedScreen(const platform::Display& display) {
  const Frame screen = Frame::Of(display);
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_TRUE(screen.BlankRow(row, 0x07)) << "row " << row;
  }
}

struct MessageCase {
  int16_t code;
  const char* sourcePath;  // SourcePath as InstallDay left it
  std::string text;
  int row, column;              // where the text starts
  int cursorRow, cursorColumn;  // where the cursor is left
};

TEST(ReportError, MessagesPauseAndClear) {
  const char* shortSource = "c:\\bbs\\days\\sung.";
  // 49 and 50 characters: with " dose not exist", 64 fit on row 18 from
  // column 17, 65 start at column 1 of row 19.
  const char* source49 =
      "c:\\boards\\dialup\\welcome\\screens\\today01\\ab\\sung.";
  const char* source50 =
      "c:\\boards\\dialup\\welcome\\screens\\today01\\abc\\sung.";
  const std::string text64 =
      "C:\\BOARDS\\DIALUP\\WELCOME\\SCREENS\\TODAY01\\AB\\SUNG. dose not exist";
  const std::string text65 =
      "C:\\BOARDS\\DIALUP\\WELCOME\\SCREENS\\TODAY01\\ABC\\SUNG. dose not "
      "exist";
  const MessageCase cases[] = {
      {52, shortSource, "illegal filename", 18, 17, 18, 33},
      {64, shortSource, "illegal filename", 18, 17, 18, 33},
      {53, shortSource, "C:\\BBS\\DAYS\\SUNG. dose not exist", 18, 17, 18, 49},
      {53, "c:\\bbs\\days\\27g", "C:\\BBS\\DAYS\\27G dose not exist", 18, 17,
       18, 47},
      {53, source49, text64, 18, 17, 18, 81},
      {53, source50, text65, 19, 1, 19, 66},
      {55, shortSource, "file cannot be copied onto itself", 18, 17, 18, 50},
      {61, shortSource, "the destination disk is full", 18, 17, 18, 45},
      {76, shortSource, "path not found", 18, 17, 19, 1},
      {5, shortSource, kGeneral, 18, 17, 18, 60},
      {6, shortSource, kGeneral, 18, 17, 18, 60},
      {11, shortSource, kGeneral, 18, 17, 18, 60},
      {24, shortSource, kGeneral, 18, 17, 18, 60},
      {25, shortSource, kGeneral, 18, 17, 18, 60},
      {27, shortSource, kGeneral, 18, 17, 18, 60},
      {70, shortSource, kGeneral, 18, 17, 18, 60},
      {72, shortSource, kGeneral, 18, 17, 18, 60},
  };
  ASSERT_EQ(text64.size(), 64u);
  ASSERT_EQ(text65.size(), 65u);
  for (const MessageCase& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + ": " + c.text);
    InProcess p;
    driver::RunState run;
    run.SourcePath = c.sourcePath;
    driver::RunServices services = p.Services();
    driver::ReportError(services, run, c.code);

    // One five-second pause, with the message on screen.
    ASSERT_EQ(p.keyboard.seconds(), std::vector<int32_t>{5});
    const Frame& shown = p.keyboard.screens[0];
    const int length = static_cast<int>(c.text.size());
    for (int row = 1; row <= kRows; ++row) {
      if (row == c.row) {
        EXPECT_EQ(
            shown.Glyphs(row),
            Row(std::string(static_cast<size_t>(c.column - 1), ' ') + c.text));
        EXPECT_EQ(shown.Attrs(row),
                  AttrRow({Runs(c.column - 1, "07"), Runs(length, "3C"),
                           Runs(81 - c.column - length, "07")}));
      } else {
        EXPECT_TRUE(shown.BlankRow(row, 0x07)) << "row " << row;
      }
    }
    const std::pair<int, int> cursor{c.cursorRow, c.cursorColumn};
    EXPECT_EQ(p.keyboard.cursors[0], cursor);

    // Then the clear, the cursor left where the message ended.
    ExpectClearedScreen(p.display);
    EXPECT_EQ(p.console.row(), c.cursorRow);
    EXPECT_EQ(p.console.column(), c.cursorColumn);
  }
}

// The pause's snapshot shows the message and the cursor after its line end.
TEST(ReportError, PauseSnapshot) {
  InProcess p;
  const std::string dump = p.dir.Path("screen.dump").string();
  platform::Snapshots shots(dump);
  driver::RunServices services = p.Services(p.date, shots);
  driver::ReportError(services, driver::RunState(), err::kPathNotFound);

  std::vector<std::string> lines;
  std::stringstream text(p.dir.Read("screen.dump"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[0], "--- pause");
  EXPECT_EQ(lines[18], Row("                path not found"));
  EXPECT_EQ(lines[25 + 18], AttrRow({"16x07", "14x3C", "50x07"}));
  EXPECT_EQ(lines[51], "cursor 19 1");
}

// A temporary board: C:\BBS holds the welcome file and the configuration,
// C:\BBS\DAYS the day files.
void WriteBoard(const InProcess& p, const std::string& mode) {
  p.dir.Write("BBS/MORLAVEN.CFG",
              "C:\\BBS\r\nC:\\BBS\\DAYS\r\n" + mode + "\r\n");
  p.dir.Write("BBS/MORLAVEN", kOldWelcome);
}
const Text kTail = "C:\\BBS\\MORLAVEN.CFG";

std::string DayBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i % 251 == 0x1A ? size_t{0} : i % 251);
  }
  return bytes;
}

struct RunCase {
  const char* name;
  const char* mode;
  platform::SystemDate today;
  const char* dayFile;  // host path under BBS/DAYS
  size_t size;
};

TEST(InProcessRun, InstallsTheDayFileWithTheCreditLine) {
  const RunCase cases[] = {
      {"weekday, Sunday", "0", {2026, 12, 20, 0}, "SUNG", 1500},
      {"day of the month, 5", "1", {2026, 12, 5, 6}, "5G", 16},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    p.frames.recording = false;
    WriteBoard(p, c.mode);
    const std::string day = DayBytes(c.size);
    p.dir.Write(std::string("BBS/DAYS/") + c.dayFile, day);
    platform::FixedDateService today(c.today);
    driver::RunServices services = p.Services(today, p.snapshots);
    EXPECT_EQ(driver::RunMorlaven(services, kTail), 0);
    EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"),
              day + std::string(driver::kCreditLine) + "\r\n");
    EXPECT_FALSE(p.dir.Exists("BBS/MORLAVEN.$$$"));
    EXPECT_EQ(p.dir.Read(std::string("BBS/DAYS/") + c.dayFile), day);
    EXPECT_EQ(p.output, "");
    ASSERT_EQ(p.keyboard.seconds(), std::vector<int32_t>{5});
    EXPECT_EQ(p.keyboard.screens[0].Chars(19, 27, 30),
              "Welcome file now installed !!!");
    ExpectClearedScreen(p.display);
  }
}

struct DayTableCase {
  const char* mode;
  platform::SystemDate today;
  std::string installed;  // the host day file installed, "" for none
  std::string panel;      // row 12, columns 30-53
};

// Every entry of the day-file table through whole runs: the board holds all
// 38 day files, each holding its own name, and each day installs its own. A
// day number outside its mode's range installs nothing, and the run goes on
// to the final message.
TEST(InProcessRun, EveryDayInstallsItsOwnFile) {
  const char* const weekdayFiles[] = {"SUNG", "MONG", "TUEG", "WEDG",
                                      "THUG", "FRIG", "SATG"};
  const char* const weekdayNames[] = {"Sunday",    "Monday",   "Tuesday",
                                      "Wednesday", "Thursday", "Friday",
                                      "Saturday"};
  auto padded = [](std::string text) {
    text.resize(24, ' ');
    return text;
  };
  std::vector<DayTableCase> cases;
  // Sunday 20 December 2026 to Saturday 26 December.
  for (uint8_t weekday = 0; weekday < 7; ++weekday) {
    cases.push_back(
        {"0",
         {2026, 12, static_cast<uint8_t>(20 + weekday), weekday},
         weekdayFiles[weekday],
         padded(std::string("installing for ") + weekdayNames[weekday])});
  }
  for (uint8_t day = 1; day <= 31; ++day) {
    cases.push_back(
        {"1",
         {2026, 12, day, static_cast<uint8_t>((day + 1) % 7)},
         std::to_string(day) + "G",
         padded("installing for day " + std::to_string(day) + " ")});
  }
  // Outside the ranges: weekday 8, days 0 and 32.
  cases.push_back({"0", {2026, 12, 27, 7}, "", padded("installing for ")});
  cases.push_back(
      {"-1", {2026, 12, 0, 1}, "", padded("installing for day 0 ")});
  cases.push_back(
      {"1", {2026, 12, 32, 5}, "", padded("installing for day 32 ")});

  for (const DayTableCase& c : cases) {
    SCOPED_TRACE("mode " + std::string(c.mode) + ", day " +
                 std::to_string(c.today.day) + ", weekday " +
                 std::to_string(c.today.weekday));
    InProcess p;
    p.frames.recording = false;
    WriteBoard(p, c.mode);
    for (const char* name : weekdayFiles) {
      p.dir.Write(std::string("BBS/DAYS/") + name, std::string(name) + "\r\n");
    }
    for (int day = 1; day <= 31; ++day) {
      const std::string name = std::to_string(day) + "G";
      p.dir.Write("BBS/DAYS/" + name, name + "\r\n");
    }
    platform::FixedDateService today(c.today);
    driver::RunServices services = p.Services(today, p.snapshots);
    EXPECT_EQ(driver::RunMorlaven(services, kTail), 0);
    EXPECT_EQ(
        p.dir.Read("BBS/MORLAVEN"),
        c.installed.empty()
            ? kOldWelcome
            : c.installed + "\r\n" + std::string(driver::kCreditLine) + "\r\n");
    ASSERT_EQ(p.keyboard.screens.size(), 1u);
    EXPECT_EQ(p.keyboard.screens[0].Chars(12, 30, 24), c.panel);
    EXPECT_EQ(p.keyboard.screens[0].Chars(19, 27, 30),
              "Welcome file now installed !!!");
  }
}

// What the screen held at start in column 80 and on row 25 stays until the
// final clear: the backdrop's 25th write scrolls column 80 up one row.
TEST(InProcessRun, StartScreenColumn80ShiftsUpOneRowAndRow25Stays) {
  InProcess p;
  p.frames.recording = false;
  WriteBoard(p, "0");
  p.dir.Write("BBS/DAYS/SUNG", "today\r\n");
  uint8_t* page = p.display.Memory(platform::Display::kColourSegment);
  for (int row = 1; row <= 24; ++row) {
    page[test::CellOffset(row, 80)] = static_cast<uint8_t>('a' + row - 1);
    page[test::CellOffset(row, 80) + 1] = 0x1E;
  }
  const std::string row25 = "row 25 keeps its text";
  for (size_t i = 0; i < row25.size(); ++i) {
    page[test::CellOffset(25, 1 + static_cast<int>(i))] =
        static_cast<uint8_t>(row25[i]);
    page[test::CellOffset(25, 1 + static_cast<int>(i)) + 1] = 0x4F;
  }
  driver::RunServices services = p.Services();
  EXPECT_EQ(driver::RunMorlaven(services, kTail), 0);
  ASSERT_EQ(p.keyboard.screens.size(), 1u);
  const Frame& pause = p.keyboard.screens[0];
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(pause.Char(row, 80), 'a' + row) << "row " << row;
    EXPECT_EQ(pause.Attr(row, 80), 0x1E) << "row " << row;
  }
  EXPECT_EQ(pause.Char(24, 80), ' ');
  EXPECT_EQ(pause.Attr(24, 80), 0x07);
  EXPECT_EQ(pause.Glyphs(25), Row(row25));
  EXPECT_EQ(pause.Attrs(25), AttrRow({"21x4F", "59x07"}));
}

struct FatalCase {
  const char* name;
  Text tail;
  std::string config;
  bool welcome;
  mode_t welcomeMode;
  int16_t code;
  std::string output;
};

// A failure before arming is reported on standard output before anything
// is drawn: the display is as it was at start and was never taken over.
TEST(InProcessRun, FatalReportDrawsNothing) {
  const std::string sample = "C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n";
  auto report = [](const std::string& message, const char* at) {
    return "\r\n" + message +
           " in line No line number in module MORLAVEN at address " + at +
           "\r\n";
  };
  const char* atConfiguration = "13A5:0041";
  const char* atDelete = "13A5:0093";
  const FatalCase cases[] = {
      {"empty tail", "", sample, true, 0644, 52,
       report("Bad file name or number", atConfiguration)},
      {"no configuration file", "C:\\NONE.CFG", sample, true, 0644, 53,
       report("File not found", atConfiguration)},
      {"overflow", kTail, "A\r\nB\r\n40000\r\n", true, 0644, 6,
       report("Overflow", atConfiguration)},
      {"no welcome file", kTail, sample, false, 0644, 53,
       report("File not found", atDelete)},
      {"read-only welcome file", kTail, sample, true, 0444, 75,
       report("Path/File access error", atDelete)},
      {"quoted welcome directory", kTail,
       "\"C:\\BBS\"\r\nC:\\BBS\\DAYS\r\n0\r\n", true, 0644, 64,
       report("Bad file name", atDelete)},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    p.dir.Write("BBS/MORLAVEN.CFG", c.config);
    p.dir.Write("BBS/DAYS/SUNG", "today\r\n");
    if (c.welcome) {
      p.dir.Write("BBS/MORLAVEN", kOldWelcome);
      fs::permissions(p.dir.Path("BBS/MORLAVEN"), fs::perms(c.welcomeMode));
    }
    const uint16_t shape = p.display.firmware().cursorShape;
    driver::RunServices services = p.Services();
    EXPECT_EQ(driver::RunMorlaven(services, c.tail), c.code);
    EXPECT_EQ(p.output, c.output);
    EXPECT_FALSE(p.display.paletteLoaded()) << "the terminal was taken over";
    EXPECT_EQ(p.display.firmware().cursorShape, shape);
    ExpectClearedScreen(p.display);  // the blanks of the fresh display
    EXPECT_TRUE(p.frames.frames.empty());
    EXPECT_TRUE(p.keyboard.seconds().empty());
    if (c.welcome) {
      EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"), kOldWelcome);
    }
  }
}

// The copy moves in bulk between the changes of the percentage, yet every
// percentage from 0 to 100 is drawn, in order, with its bar.
TEST(InProcessRun, EveryPercentageIsShownOnceInOrder) {
  InProcess p;
  WriteBoard(p, "0");
  const std::string day = DayBytes(3 * 1024 * 1024 + 7);
  p.dir.Write("BBS/DAYS/SUNG", day);
  driver::RunServices services = p.Services();
  EXPECT_EQ(driver::RunMorlaven(services, kTail), 0);
  EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"),
            day + std::string(driver::kCreditLine) + "\r\n");
  std::vector<int> shown;
  for (const Frame& frame : p.frames.frames) {
    const std::string field = frame.Chars(19, 63, 4);
    if (field.back() != '%') continue;
    const int percentage = std::stoi(field.substr(0, 3));
    if (!shown.empty() && shown.back() == percentage) continue;
    shown.push_back(percentage);
    const size_t bar = static_cast<size_t>(percentage / 2);
    EXPECT_EQ(frame.Chars(20, 17, 50),
              std::string(bar, '\xDB') + std::string(50 - bar, '\xFE'))
        << percentage;
  }
  std::vector<int> all(101);
  for (int i = 0; i <= 100; ++i) all[static_cast<size_t>(i)] = i;
  EXPECT_EQ(shown, all);
}

// A day file cut short while it is copied: the copy goes on to the length
// it had, with the bytes 0 that reads past its end give.
TEST(InProcessRun, ADayFileCutShortDuringTheCopyIsPaddedWithZeros) {
  InProcess p;
  p.frames.recording = false;
  WriteBoard(p, "0");
  const std::string day = DayBytes(300000);
  p.dir.Write("BBS/DAYS/SUNG", day);
  const std::string host = p.dir.Path("BBS/DAYS/SUNG").string();
  constexpr size_t kCut = 200007;  // inside a block, past the first buffer
  int reads = 0;
  p.dos->SetFaultHook([&](platform::DosOperation operation,
                          const std::string& hostPath) -> int16_t {
    if (operation == platform::DosOperation::kRead && hostPath == host &&
        ++reads == 2) {
      std::filesystem::resize_file(hostPath, kCut);
    }
    return 0;
  });
  driver::RunServices services = p.Services();
  EXPECT_EQ(driver::RunMorlaven(services, kTail), 0);
  EXPECT_GE(reads, 2);
  EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"),
            day.substr(0, kCut) + std::string(day.size() - kCut, '\0') +
                std::string(driver::kCreditLine) + "\r\n");
  ASSERT_EQ(p.keyboard.screens.size(), 1u);
  EXPECT_EQ(p.keyboard.screens[0].Chars(19, 27, 30),
            "Welcome file now installed !!!");
}

struct FailureCase {
  const char* name;
  size_t size;  // of the day file
  // Raised at the day file's second host read (past its first buffer, or
  // at its end): before the last block is copied. 0: none.
  int16_t readFault;
  int16_t status;
  const char* line;  // the standard-error line after the drive's directory
};

// A failure after arming ends in the error report with the general message;
// the old welcome file stays byte for byte and no replacement is left.
TEST(InProcessRun, FailureDuringTheCopyKeepsTheWelcomeFile) {
  const FailureCase cases[] = {
      {"empty day file", 0, 0, err::kOverflow,
       "/BBS/DAYS/SUNG, empty) while installing the day file"},
      {"disk-media error in the middle of the copy", 200000,
       err::kDiskMediaError, err::kDiskMediaError,
       "/BBS/DAYS/SUNG) while installing the day file"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    p.frames.recording = false;
    WriteBoard(p, "0");
    p.dir.Write("BBS/DAYS/SUNG", DayBytes(c.size));
    int reads = 0;
    p.dos->SetFaultHook([&](platform::DosOperation operation,
                            const std::string& hostPath) -> int16_t {
      const std::string day = "/BBS/DAYS/SUNG";
      if (operation != platform::DosOperation::kRead ||
          hostPath.size() < day.size() ||
          hostPath.compare(hostPath.size() - day.size(), day.size(), day) !=
              0) {
        return 0;
      }
      return ++reads == 2 ? c.readFault : int16_t{0};
    });
    driver::RunServices services = p.Services();
    EXPECT_EQ(driver::RunMorlaven(services, kTail), c.status);
    EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(p.dir.Exists("BBS/MORLAVEN.$$$"));
    EXPECT_EQ(services.failureLine,
              std::string("morlaven: ") + StandardMessage(c.status) + " (" +
                  std::to_string(c.status) + "): C:\\BBS\\DAYS\\SUNG. (" +
                  p.dir.path().string() + c.line);

    ASSERT_EQ(p.keyboard.seconds(), std::vector<int32_t>{5});
    const Frame& shown = p.keyboard.screens[0];
    EXPECT_EQ(shown.Chars(18, 14, 46), "Cop" + kGeneral);
    const std::string field = shown.Chars(19, 63, 4);
    if (c.size == 0) {
      // Nothing was shown in the percentage field; the track is whole.
      EXPECT_EQ(field.find('%'), std::string::npos) << field;
      EXPECT_EQ(shown.Chars(20, 17, 50), std::string(50, '\xFE'));
    } else {
      // Stopped part-way: a figure below 100 and a bar that matches it.
      ASSERT_EQ(field[3], '%') << field;
      const int percentage = std::stoi(field.substr(0, 3));
      EXPECT_GT(percentage, 0);
      EXPECT_LT(percentage, 100);
      const size_t bar = static_cast<size_t>(percentage / 2);
      EXPECT_EQ(shown.Chars(20, 17, 50),
                std::string(bar, '\xDB') + std::string(50 - bar, '\xFE'));
    }
    EXPECT_EQ(p.console.row(), 18);
    EXPECT_EQ(p.console.column(), 60);
    ExpectClearedScreen(p.display);
  }
}

// A close that fails after the run has already failed is not what ends it:
// the run still ends in the report of the first failure and returns.
TEST(InProcessRun, FailingCloseAfterAFailureIsNotRaised) {
  InProcess p;
  p.frames.recording = false;
  WriteBoard(p, "0");
  p.dir.Write("BBS/DAYS/SUNG", "");  // 0 / 0 while the day file is open
  // The first close of the day file (after the first open for reading)
  // succeeds; the second, after the failure, is refused.
  int closes = 0;
  p.dos->SetFaultHook([&closes](platform::DosOperation operation,
                                const std::string& hostPath) -> int16_t {
    const bool dayFile = hostPath.size() >= 4 &&
                         hostPath.compare(hostPath.size() - 4, 4, "SUNG") == 0;
    if (operation != platform::DosOperation::kClose || !dayFile) return 0;
    return ++closes == 2 ? err::kDeviceFault : int16_t{0};
  });
  driver::RunServices services = p.Services();
  int status = 0;
  EXPECT_NO_THROW(status = driver::RunMorlaven(services, kTail));
  EXPECT_EQ(status, err::kOverflow);
  EXPECT_EQ(p.dir.Read("BBS/MORLAVEN"), kOldWelcome);
  EXPECT_FALSE(p.dir.Exists("BBS/MORLAVEN.$$$"));
  ExpectClearedScreen(p.display);
}

}  // namespace
}  // namespace morlaven::progress_test
