// The error report and whole runs in-process: messages cell by cell on the
// emulated display, the pause and the clear, and what a run leaves on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/install.h"
#include "driver/morlaven.h"
#include "driver/run_state.h"
#include "platform/error.h"
#include "tests/progress_fixture.h"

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
    driver::Run = driver::RunState();
    driver::Run.SourcePath = c.sourcePath;
    driver::RunServices services = p.Services();
    driver::ReportError(services, c.code);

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
  driver::ReportError(services, err::kPathNotFound);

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

struct FailureCase {
  const char* name;
  size_t size;  // of the day file
  // Raised at the day file's second host read (past its first buffer, or
  // at its end): before the last block is copied. 0: none.
  int16_t readFault;
  int16_t status;
};

// A failure after arming ends in the error report with the general message;
// the old welcome file stays byte for byte and no replacement is left.
TEST(InProcessRun, FailureDuringTheCopyKeepsTheWelcomeFile) {
  const FailureCase cases[] = {
      {"empty day file", 0, 0, err::kOverflow},
      {"disk-media error in the middle of the copy", 200000,
       err::kDiskMediaError, err::kDiskMediaError},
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
