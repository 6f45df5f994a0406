// Whole runs of the real program: what the installation leaves on disk,
// and the error report of every failure after arming.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver/install.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSunday = "2026-12-20";

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) {
    // No 1Ah, so only the cases that place one have one.
    const auto value = static_cast<unsigned>(random() % 255);
    c = static_cast<char>(value >= 0x1A ? value + 1 : value);
  }
  return s;
}

struct InstallCase {
  const char* name;
  std::string dayFile;
  std::string expected;  // the welcome file afterwards
};

TEST(Install, WelcomeFileBytes) {
  const std::string three = Bytes(3 * 1024 * 1024, 3);
  std::string lastEof = Bytes(300, 4);
  lastEof.back() = '\x1A';
  std::string eofThen100 = Bytes(300, 5);
  eofThen100[199] = '\x1A';  // 100 bytes follow it
  std::string farEof = Bytes(300, 6);
  farEof[100] = '\x1A';  // 199 bytes before the end: not looked for
  const InstallCase cases[] = {
      {"1 byte", "A", "A" + kCredit},
      {"16 bytes", Bytes(16, 1), Bytes(16, 1) + kCredit},
      {"3 MB", three, three + kCredit},
      {"last byte 1Ah", lastEof, lastEof.substr(0, 299) + kCredit},
      {"1Ah and 100 bytes", eofThen100,
       eofThen100.substr(0, 199) + kCredit + eofThen100.substr(261)},
      {"1Ah far from the end", farEof, farEof + kCredit},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", c.dayFile);
    const Result result = board.Run({kConfig}, kSunday);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), c.expected);
    EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
    EXPECT_EQ(board.Read("BBS/DAYS/SUNG"), c.dayFile);
  }
}

struct PathCase {
  const char* name;
  const char* welcomeDir;
  const char* dayDir;
  const char* mode;
  const char* date;
  const char* dayFile;  // host name under BBS/
  const char* welcome;  // host name of the welcome file
};

TEST(Install, HowPathsAreGiven) {
  const PathCase cases[] = {
      {"final backslash", "C:\\BBS\\", "C:\\BBS\\DAYS\\", "0", kSunday,
       "DAYS/SUNG", "MORLAVEN"},
      {"lower case", "c:\\bbs", "c:\\bbs\\days", "0", kSunday, "DAYS/SUNG",
       "MORLAVEN"},
      {"lower-case host names", "C:\\BBS", "C:\\BBS\\DAYS", "0", kSunday,
       "DAYS/sung", "morlaven"},
      {"day 27 has no final dot", "C:\\BBS", "C:\\BBS\\DAYS", "1", "2026-12-27",
       "DAYS/27G", "MORLAVEN"},
      {"slashes", "C:/BBS", "C:/BBS/DAYS", "7", "2026-12-01", "DAYS/1g",
       "MORLAVEN"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig(c.welcomeDir, c.dayDir, c.mode);
    board.Write(std::string("BBS/") + c.welcome, kOldWelcome);
    board.Write(std::string("BBS/") + c.dayFile, "today\r\n");
    const Result result = board.Run({kConfig}, c.date);
    EXPECT_EQ(result.status, 0) << result.errors;
    // The host entry keeps its spelling.
    EXPECT_EQ(board.Read(std::string("BBS/") + c.welcome),
              "today\r\n" + kCredit);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(board.Path("BBS"))) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 3);  // the welcome file, DAYS and the configuration
  }
}

TEST(Install, ReadOnlyDayFileAndWelcomeModeKept) {
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "today\r\n");
  fs::permissions(board.Path("BBS/DAYS/SUNG"), fs::perms(0444));
  fs::permissions(board.Path("BBS/MORLAVEN"), fs::perms(0640));
  const Result result = board.Run({kConfig}, kSunday);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), "today\r\n" + kCredit);
  EXPECT_EQ(fs::status(board.Path("BBS/MORLAVEN")).permissions(),
            fs::perms(0640));
}

TEST(Install, SymlinkedWelcomeFileReplacesItsTarget) {
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("SCREENS/current", kOldWelcome);
  fs::create_symlink("../SCREENS/current", board.Path("BBS/MORLAVEN"));
  board.Write("BBS/DAYS/SUNG", "today\r\n");
  const Result result = board.Run({kConfig}, kSunday);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(fs::is_symlink(board.Path("BBS/MORLAVEN")));
  EXPECT_EQ(board.Read("SCREENS/current"), "today\r\n" + kCredit);
  EXPECT_FALSE(board.Exists("SCREENS/MORLAVEN.$$$"));
}

// The error report: its message in the copy panel, then the blank screen.
struct ReportExpectation {
  std::string_view message;  // as shown from (row, column) on
  int row;                   // where the message starts
  int column;
  int cursorRow;  // after it
  int cursorColumn;
  int status;
};

void ExpectReport(const Board& board, const Result& result,
                  const ReportExpectation& want) {
  EXPECT_EQ(result.status, want.status) << result.errors;
  EXPECT_EQ(result.output, "");
  ASSERT_EQ(result.snapshots.size(), 2u) << result.errors;
  const Snapshot& pause = result.snapshots[0];
  EXPECT_EQ(pause.kind, "pause");
  const int length = static_cast<int>(want.message.size());
  EXPECT_EQ(Cells(pause, want.row, want.column, length), want.message);
  for (int i = 0; i < length; ++i) {
    const int cell = (want.row - 1) * 80 + want.column - 1 + i;
    EXPECT_EQ(Attr(pause, cell / 80 + 1, cell % 80 + 1), 0x3C) << "cell " << i;
  }
  EXPECT_EQ(pause.cursorRow, want.cursorRow);
  EXPECT_EQ(pause.cursorColumn, want.cursorColumn);
  const Snapshot& exit = result.snapshots[1];
  EXPECT_EQ(exit.kind, "exit");
  for (size_t r = 0; r < 25; ++r) {
    EXPECT_EQ(exit.glyphs[r], std::string(80, ' '));
  }
  EXPECT_EQ(exit.attrs[0].substr(0, 4), "0707");
  EXPECT_EQ(exit.cursorRow, want.cursorRow);
  EXPECT_EQ(exit.cursorColumn, want.cursorColumn);
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
  EXPECT_FALSE(board.Exists("BBS/MORLAVEN.$$$"));
}

constexpr const char* kGeneral = "an error has occured. check disk and drive.";
constexpr const char* kDiskFull = "the destination disk is full";

// `count` copies of `text`: a glyph, or a cell's attribute in hex digits.
std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The copy panel (rows 17 to 21) of the error report of a failure during
// the copy, cell by cell: the message after "Cop" over the weekday heading
// (and over "COMPLETE" when the copy was `complete`), the destination, the
// percentage of `percent` and its bar over the track; glyphs, then
// attributes.
void ExpectCopyPanel(const Snapshot& pause, const std::string& message,
                     const std::string& dest, int percent,
                     bool complete = false) {
  const int cells = percent / 2;
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%%", percent);
  const std::string left = Repeat("▒", 11);
  const std::string right = Repeat("▒", 8) + " ";
  const int fill = 58 - 4 - static_cast<int>(message.size());
  const std::vector<std::string> glyphs = {
      left + "╔" + Repeat("═", 58) + "╗" + right,
      left + "║ Cop" + message + std::string(static_cast<size_t>(fill), ' ') +
          "║" + right,
      left + "║ " + dest + std::string(49 - dest.size(), ' ') + figure +
          "    ║" + right,
      left + "║    " + Repeat("█", cells) + Repeat("■", 50 - cells) + "    ║" +
          right,
      left + "╚" + Repeat("═", 58) + "╝" + right,
  };
  const std::string edge = Repeat("07", 9) + Repeat("08", 2);
  const std::string tail = Repeat("07", 9);
  // Row 18 in layers from column 12: the panel, the heading "Copying Sunday
  // Welcome file to: " (columns 14 to 45), "COMPLETE" and its blanks
  // (17 to 66), the message (from 17).
  std::string heading = Repeat("3F", 60);
  auto paint = [&heading](int from, int count, const char* pair) {
    heading.replace(static_cast<size_t>(from - 12) * 2,
                    static_cast<size_t>(count) * 2, Repeat(pair, count));
  };
  paint(14, 32, "30");
  if (complete) paint(17, 50, "34");
  paint(17, static_cast<int>(message.size()), "3C");
  const std::vector<std::string> attrs = {
      Repeat("07", 11) + Repeat("3F", 60) + tail,
      edge + heading + tail,
      edge + Repeat("3F", 2) + Repeat("30", static_cast<int>(dest.size())) +
          Repeat("3F", 49 - static_cast<int>(dest.size())) + Repeat("34", 4) +
          Repeat("3F", 5) + tail,
      edge + Repeat("3F", 5) + Repeat("34", cells) + Repeat("30", 50 - cells) +
          Repeat("3F", 5) + tail,
      edge + Repeat("3F", 60) + tail,
  };
  for (size_t i = 0; i < glyphs.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(17 + i));
    EXPECT_EQ(pause.glyphs.at(16 + i), glyphs[i]);
    EXPECT_EQ(pause.attrs.at(16 + i), attrs[i]);
  }
}

struct ReportCase {
  const char* name;
  const char* dayDir;
  bool makeDayFile;
  std::string dayFile;
  ReportExpectation want;
  std::string line;  // on standard error; "@" is the board's root
};

constexpr const char* kInstalling = " while installing the day file";

TEST(ErrorReport, MessagesOfTheInstallation) {
  const std::string longDir =
      "C:\\BBS\\DAYS\\SCREENS1\\SCREENS2\\SCREENS3\\SCREENS4\\SCREENS5";
  const std::string longText = longDir + "\\SUNG. dose not exist";
  const ReportCase cases[] = {
      {"missing day file, lower-case directory",
       "c:\\bbs\\days",
       false,
       "",
       {"C:\\BBS\\DAYS\\SUNG. dose not exist", 18, 17, 18, 49, 53},
       std::string("morlaven: File not found (53): c:\\bbs\\days\\SUNG. "
                   "(@/BBS/DAYS, no such file)") +
           kInstalling},
      {"missing day file, final backslash: shown doubled",
       "C:\\BBS\\DAYS\\",
       false,
       "",
       {"C:\\BBS\\DAYS\\\\SUNG. dose not exist", 18, 17, 18, 50, 53},
       std::string("morlaven: File not found (53): C:\\BBS\\DAYS\\\\SUNG. "
                   "(@/BBS/DAYS, no such file)") +
           kInstalling},
      {"missing day file, long path",
       longDir.c_str(),
       false,
       "",
       {longText, 19, 1, 19, 1 + static_cast<int>(longText.size()), 53},
       "morlaven: File not found (53): " + longDir +
           "\\SUNG. (@/BBS/DAYS/SCREENS1/SCREENS2/SCREENS3/SCREENS4/SCREENS5, "
           "no such file)" +
           kInstalling},
      {"missing directory",
       "C:\\BBS\\NODAYS",
       false,
       "",
       {"path not found", 18, 17, 19, 1, 76},
       std::string("morlaven: Path not found (76): C:\\BBS\\NODAYS\\SUNG. "
                   "(@/BBS, no directory NODAYS)") +
           kInstalling},
      {"plus in the directory",
       "C:\\BBS\\DA+YS",
       false,
       "",
       {"illegal filename", 18, 17, 18, 33, 64},
       std::string("morlaven: Bad file name (64): C:\\BBS\\DA+YS\\SUNG. (not "
                   "a valid DOS name)") +
           kInstalling},
      {"semicolon in the directory",
       "C:\\BBS\\DA;YS",
       false,
       "",
       {"illegal filename", 18, 17, 18, 33, 64},
       std::string("morlaven: Bad file name (64): C:\\BBS\\DA;YS\\SUNG. (not "
                   "a valid DOS name)") +
           kInstalling},
      {"empty day file",
       "C:\\BBS\\DAYS",
       true,
       "",
       {kGeneral, 18, 17, 18, 60, 6},
       std::string("morlaven: Overflow (6): C:\\BBS\\DAYS\\SUNG. "
                   "(@/BBS/DAYS/SUNG, empty)") +
           kInstalling},
      {"drive whose directory is missing",
       "D:\\DAYS",
       false,
       "",
       {kGeneral, 18, 17, 18, 60, 71},
       std::string("morlaven: Disk not ready (71): D:\\DAYS\\SUNG. "
                   "(@/missing, the directory of drive D: does not exist)") +
           kInstalling},
      {"unmapped drive without backslash",
       "Q:DAYS",
       false,
       "",
       {kGeneral, 18, 17, 18, 60, 68},
       std::string("morlaven: Device unavailable (68): Q:DAYS\\SUNG. (drive "
                   "Q: is not in MORLAVEN_DRIVES)") +
           kInstalling},
      {"unmapped drive",
       "Q:\\DAYS",
       false,
       "",
       {"path not found", 18, 17, 19, 1, 76},
       std::string("morlaven: Path not found (76): Q:\\DAYS\\SUNG. (drive Q: "
                   "is not in MORLAVEN_DRIVES)") +
           kInstalling},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig("C:\\BBS", c.dayDir, "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    fs::create_directories(
        board.Path("BBS/DAYS/SCREENS1/SCREENS2/SCREENS3/SCREENS4/SCREENS5"));
    if (c.makeDayFile) board.Write("BBS/DAYS/SUNG", c.dayFile);
    const Result result = board.Run(
        {kConfig}, kSunday,
        {{"MORLAVEN_DRIVES", "C=" + board.root().string() +
                                 ";D=" + board.Path("missing").string()}});
    ExpectReport(board, result, c.want);
    EXPECT_EQ(result.errors, ErrorLine(c.line, board.root()));
  }
}

TEST(ErrorReport, DayFileLockedByAnotherProgram) {
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", "today\r\n");
  Result result;
  pid_t pid = 0;
  {
    const test::LockHolder holder(board.Path("BBS/DAYS/SUNG"), true);
    ASSERT_TRUE(holder.held());
    pid = holder.pid();
    result = board.Run({kConfig}, kSunday);
  }
  ExpectReport(board, result, {kGeneral, 18, 17, 18, 60, 70});
  EXPECT_EQ(result.errors,
            ErrorLine("morlaven: Permission denied (70): C:\\BBS\\DAYS\\SUNG. "
                      "(@/BBS/DAYS/SUNG, locked by process " +
                          std::to_string(pid) + ")" + kInstalling,
                      board.root()));
}

TEST(ErrorReport, ReadErrorInTheMiddleOfTheCopy) {
  if (!test::ToolPresent("strace")) GTEST_SKIP() << "strace not installed";
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", Bytes(3 * 1024 * 1024, 9));
  const std::string day = board.Path("BBS/DAYS/SUNG").string();
  // The first two reads succeed, so the failure comes mid-copy.
  // LeakSanitizer cannot run under ptrace.
  const Result result =
      board.Run({kConfig}, kSunday,
                {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                {"strace", "-f", "-o", "/dev/null", "-P", day, "-e",
                 "trace=read", "-e", "inject=read:error=EIO:when=3+"});
  ExpectReport(board, result, {kGeneral, 18, 17, 18, 60, 57});
  EXPECT_EQ(result.errors,
            ErrorLine(std::string("morlaven: Device I/O error (57): "
                                  "C:\\BBS\\DAYS\\SUNG. (@/BBS/DAYS/SUNG, read "
                                  "failed: input/output error)") +
                          kInstalling,
                      board.root()));
  // The progress display stands around the message: a percentage between
  // 0 and 100 and its bar.
  const Snapshot& pause = result.snapshots.at(0);
  const std::string percent = Cells(pause, 19, 63, 4);
  EXPECT_EQ(percent.back(), '%');
  const int shown = std::stoi(percent.substr(0, 3));
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 100);
  EXPECT_EQ(Cells(pause, 20, 17, 1), "█");
  EXPECT_EQ(Cells(pause, 19, 14, 16), "C:\\BBS\\MORLAVEN.");
}

// A failure during the copy shows the progress display as it stood after
// the last whole 15-byte block that reached the disk (or was read), however
// the bytes were buffered or moved in bulk: floor(N / 15) blocks for a fault
// at byte N. The small files change the percentage at every block; the
// large ones are copied in bulk between the changes, and N = 119,997 fails
// in the block that would show 40.
struct BlockFaultCase {
  size_t dayBytes;
  int faultAt;  // the first byte that cannot be written (or read)
  int percent;  // shown: the blocks before it
};

const BlockFaultCase kBlockFaults[] = {
    {1500, 795, 52},
    {1000, 570, 57},
    {300000, 100000, 33},
    {300000, 119997, 39},
};

// A board whose day file is `dayBytes` of random bytes.
void WriteBoardWithDayFile(const Board& board, size_t dayBytes, uint32_t seed) {
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SUNG", Bytes(dayBytes, seed));
}

TEST(ErrorReport, AFileSizeLimitShowsTheBlocksWritten) {
  if (!test::ToolPresent("prlimit") || !test::ToolPresent("bash")) {
    GTEST_SKIP() << "prlimit or bash not installed";
  }
  for (const BlockFaultCase& c : kBlockFaults) {
    SCOPED_TRACE(std::to_string(c.dayBytes) + " bytes, limit " +
                 std::to_string(c.faultAt));
    Board board;
    WriteBoardWithDayFile(board, c.dayBytes, 12);
    // The limit holds for every regular file the program writes, so the
    // snapshots go through a pipe; SIGXFSZ is ignored, so writes past the
    // limit fail with EFBIG.
    const std::string script =
        "set -o pipefail; trap '' XFSZ; exec 4>&1; prlimit --fsize=" +
        std::to_string(c.faultAt) + " -- \"$@\" 3>&1 >&4 4>&- | cat >\"$0\"";
    const Result result =
        board.Run({kConfig}, kSunday, {{"MORLAVEN_SCREEN_DUMP", "/dev/fd/3"}},
                  {"bash", "-c", script, board.Path("screen.dump").string()});
    ExpectReport(board, result, {kDiskFull, 18, 17, 18, 45, 61});
    ASSERT_FALSE(result.snapshots.empty());
    ExpectCopyPanel(result.snapshots[0], kDiskFull, "C:\\BBS\\MORLAVEN.",
                    c.percent);
  }
}

TEST(ErrorReport, AShortReadThenAnIoErrorShowsTheBlocksRead) {
  for (const BlockFaultCase& c : kBlockFaults) {
    SCOPED_TRACE(std::to_string(c.dayBytes) + " bytes, unreadable from " +
                 std::to_string(c.faultAt));
    Board board;
    WriteBoardWithDayFile(board, c.dayBytes, 13);
    const Result result = board.Run(
        {kConfig}, kSunday,
        {{"LD_PRELOAD",
          std::string(MORLAVEN_FAKETIME_LIBRARY) + ":" + READ_FAULT_SHIM},
         {"MORLAVEN_READ_FAULT_FILE", board.Path("BBS/DAYS/SUNG").string()},
         {"MORLAVEN_READ_FAULT_AT", std::to_string(c.faultAt)}});
    ExpectReport(board, result, {kGeneral, 18, 17, 18, 60, 57});
    ASSERT_FALSE(result.snapshots.empty());
    ExpectCopyPanel(result.snapshots[0], kGeneral, "C:\\BBS\\MORLAVEN.",
                    c.percent);
  }
}

// Runs the board's program with the welcome file on a private tmpfs of
// `kilobytes` (drive D), then copies what the tmpfs held back out; `fits`
// is how many bytes a new file there could take before the run. With
// `dump` false nobody sees the screen: headless, no snapshots.
Result RunOnSmallDisk(const Board& board, int kilobytes, size_t& fits,
                      bool dump = true) {
  const std::string mount = board.Path("small").string();
  const std::string saved = board.Path("after").string();
  const std::string probe = mount + "/BBS/probe";
  fs::create_directories(mount);
  fs::create_directories(saved);
  const std::string script =
      "set -e; mount -t tmpfs -o size=" + std::to_string(kilobytes) +
      "k none '" + mount + "'; mkdir '" + mount + "/BBS'; cp '" +
      board.Path("BBS/MORLAVEN").string() + "' '" + mount +
      "/BBS/'; head -c 1048576 /dev/zero >'" + probe +
      "' 2>/dev/null || true; stat -c %s '" + probe + "' >'" +
      board.Path("fits").string() + "'; rm '" + probe +
      "'; set +e; \"$@\"; status=$?; cp -a '" + mount + "/BBS/.' '" + saved +
      "/'; exit $status";
  std::map<std::string, std::string> env = {
      {"MORLAVEN_DRIVES", "C=" + board.root().string() + ";D=" + mount}};
  if (!dump) env["MORLAVEN_SCREEN_DUMP"] = "";
  Result result = board.Run({kConfig}, kSunday, env,
                            {"unshare", "-m", "sh", "-c", script, "sh"});
  fits = std::stoul(board.Read("fits"));
  return result;
}

TEST(ErrorReport, DiskFullDuringTheCopyAndTheCreditLine) {
  if (::geteuid() != 0 || !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root for a private tmpfs";
  }
  struct DiskCase {
    const char* name;
    size_t dayBytes;
    int kilobytes;       // of the tmpfs, which holds the old welcome file too
    bool complete;       // the copy itself fitted
    const char* during;  // what the run was doing, as its line says
    bool dump;  // snapshots taken; without, nobody sees the progress, and
                // the copy's bytes go out as the buffer fills and at close
  };
  const DiskCase cases[] = {
      {"during the copy", 200 * 1024, 64, false, "installing the day file",
       true},
      {"a day file smaller than a write buffer", 40000, 20, false,
       "installing the day file", true},
      {"during the credit line", 15 * 4096, 64, true, "adding the credit line",
       true},
      {"during the copy, unseen", 200 * 1024, 64, false,
       "installing the day file", false},
      {"a day file smaller than a write buffer, unseen", 40000, 20, false,
       "installing the day file", false},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig("D:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SUNG", Bytes(c.dayBytes, 11));
    size_t fits = 0;
    const Result result = RunOnSmallDisk(board, c.kilobytes, fits, c.dump);
    EXPECT_EQ(result.status, 61) << result.errors;
    if (c.dump) {
      ASSERT_EQ(result.snapshots.size(), 2u) << result.errors;
      const Snapshot& pause = result.snapshots[0];
      EXPECT_EQ(Cells(pause, 18, 17, 28), kDiskFull);
      // The display shows the whole blocks that fitted, no more.
      const int32_t total = static_cast<int32_t>(c.dayBytes);
      const int32_t written =
          c.complete ? total : static_cast<int32_t>(fits / 15 * 15);
      ASSERT_LT(written, c.complete ? total + 1 : total);
      ExpectCopyPanel(pause, kDiskFull, "D:\\BBS\\MORLAVEN.",
                      driver::Percentage(written, total), c.complete);
    } else {
      EXPECT_TRUE(result.snapshots.empty());
    }
    EXPECT_EQ(board.Read("after/MORLAVEN"), kOldWelcome);
    EXPECT_FALSE(board.Exists("after/MORLAVEN.$$$"));
    EXPECT_EQ(
        result.errors,
        ErrorLine(std::string("morlaven: Disk full (61): D:\\BBS\\MORLAVEN. "
                              "(@/small/BBS/MORLAVEN.$$$, write failed: the "
                              "disk is full) while ") +
                      c.during,
                  board.root()));
    EXPECT_FALSE(board.Exists("after/probe"));
  }
}

}  // namespace
}  // namespace morlaven::e2e
