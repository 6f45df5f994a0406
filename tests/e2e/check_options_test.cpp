// The read-only check (--check) and the other options, through the real
// binary: the table of a board's nights with their states, the count and
// the status, and the tree exactly as it was afterwards.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"
#include "tests/support/json.h"

namespace morlaven::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kThursday = "2026-12-24";
const std::string kScreen = "tonight\r\n";

// The user the check runs as: nobody where AsOwner hands the tree over.
std::string RunUser() {
  if (::geteuid() == 0) return "nobody";
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::to_string(::geteuid());
}

// The check run as the owner of the board's files: as root the tree is
// handed to the unprivileged user 65534, so that mode bits hold.
std::vector<std::string> AsOwner(const Board& board) {
  if (::geteuid() != 0) return {};
  GiveTo(board, 65534);
  return AsUser(65534);
}

// A weekday board whose files are read-only but for the welcome file and
// its directory, which a run must be able to replace.
void MakeBoard(const Board& board, const std::vector<std::string>& days) {
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  for (const std::string& day : days) board.Write("BBS/DAYS/" + day, kScreen);
}

void MakeReadOnly(const Board& board) {
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(board.Path("BBS/DAYS"))) {
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms(0444));
  }
  fs::permissions(board.Path("BBS/DAYS"), fs::perms(0555));
  fs::permissions(board.Path("BBS/MORLAVEN.CFG"), fs::perms(0444));
}

TEST(Check, TheNightsOfABoardWithFailingDayFiles) {
  if (::geteuid() == 0 && !test::ToolPresent("setpriv")) {
    GTEST_SKIP() << "setpriv is missing";
  }
  Board board(Reach::kOtherUsers);
  // Two missing (MONG, TUEG), one empty, one locked (today's), one in a
  // directory that cannot be read, one of 2 GiB (sparse).
  MakeBoard(board, {"SUNG", "THUG", "SATG"});
  board.Write("BBS/DAYS/WEDG", "");
  fs::resize_file(board.Path("BBS/DAYS/SATG"), int64_t{1} << 31);
  board.Write("BBS/PRIVATE/FRIG", kScreen);
  fs::create_directory_symlink("../PRIVATE/FRIG", board.Path("BBS/DAYS/FRIG"));
  MakeReadOnly(board);
  fs::permissions(board.Path("BBS/PRIVATE"), fs::perms(0));
  const std::vector<std::string> owner = AsOwner(board);
  const auto before = TreeOf(board.Path("BBS"));

  Result result;
  {
    const test::LockHolder holder(board.Path("BBS/DAYS/THUG"), true);
    ASSERT_TRUE(holder.held());
    result = board.Run({"--check", kConfig}, kThursday, {}, owner);
  }
  EXPECT_EQ(result.status, 1) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(result.snapshots.empty());  // nothing drawn
  const std::string expected =
      "Configuration C:\\BBS\\MORLAVEN.CFG (@/BBS/MORLAVEN.CFG)\n"
      "  WelcomeDir  \"C:\\BBS\"\n"
      "  DayFileDir  \"C:\\BBS\\DAYS\"\n"
      "  MonthMode   0 (weekday screens SUNG ... SATG)\n"
      "Welcome file C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN): the run's check "
      "passes\n"
      "Day files of weekday mode (* today, Thursday):\n"
      "    DOS name                 size  state            host path\n"
      "    C:\\BBS\\DAYS\\SUNG.           9  ready            @/BBS/DAYS/SUNG\n"
      "    C:\\BBS\\DAYS\\MONG.           -  missing (53)     @/BBS/DAYS, no "
      "such file\n"
      "    C:\\BBS\\DAYS\\TUEG.           -  missing (53)     @/BBS/DAYS, no "
      "such file\n"
      "    C:\\BBS\\DAYS\\WEDG.           0  empty (6)        @/BBS/DAYS/WEDG\n"
      "  * C:\\BBS\\DAYS\\THUG.           9  locked (70)      @/BBS/DAYS/THUG\n"
      "    C:\\BBS\\DAYS\\FRIG.           -  unreadable (75)  @/BBS/DAYS/FRIG, "
      "it "
      "cannot be looked at: permission denied for user " +
      RunUser() + "\n" +
      "    C:\\BBS\\DAYS\\SATG.  2147483648  too large (6)    @/BBS/DAYS/SATG\n"
      "Screens as a caller's terminal shows them:\n"
      "    C:\\BBS\\DAYS\\SUNG.  plain text, 1 row x 7 columns\n"
      "    C:\\BBS\\DAYS\\MONG.  not read (its state above says why)\n"
      "    C:\\BBS\\DAYS\\TUEG.  not read (its state above says why)\n"
      "    C:\\BBS\\DAYS\\WEDG.  empty: nothing to draw\n"
      "    C:\\BBS\\DAYS\\THUG.  not read (its state above says why)\n"
      "    C:\\BBS\\DAYS\\FRIG.  not read (its state above says why)\n"
      "    C:\\BBS\\DAYS\\SATG.  not read (its state above says why)\n"
      "6 of 7 nights would fail.";
  EXPECT_EQ(result.output, ErrorLine(expected, board.root()));
  EXPECT_EQ(TreeOf(board.Path("BBS")), before);
}

// A day-file directory whose listing fails at the device (strace's injected
// error on each read of it): every night is unreadable with the error's
// code, said where the lookup stopped, and is never taken as missing.
TEST(Check, ANightsDirectoryThatCannotBeListedIsUnreadable) {
  if (!test::StraceInjects()) GTEST_SKIP() << "strace cannot inject here";
  struct Case {
    const char* error;
    const char* state;
  };
  const Case cases[] = {{"EIO", "unreadable (57)"},
                        {"ENOMEM", "unreadable (7)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Board board;
    MakeBoard(board, {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"});
    // LeakSanitizer cannot run under ptrace.
    const Result result =
        board.Run({"--check", kConfig}, kThursday,
                  {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                   board.Path("BBS/DAYS").string(), "-e", "trace=getdents64",
                   "-e", std::string("inject=getdents64:error=") + c.error});
    EXPECT_EQ(result.status, 1) << result.output << result.errors;
    // Each night's row (the first line naming it, with its line end): no
    // size, the state, and the directory the lookup stopped in.
    const std::string where =
        ErrorLine("@/BBS/DAYS, cannot be looked into", board.root());
    for (const char* day :
         {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
      const std::size_t at =
          result.output.find(std::string("C:\\BBS\\DAYS\\") + day + ".");
      ASSERT_NE(at, std::string::npos) << result.output;
      const std::string row =
          result.output.substr(at, result.output.find('\n', at) + 1 - at);
      EXPECT_NE(row.find(std::string(" -  ") + c.state + "  " + where),
                std::string::npos)
          << row;
    }
    EXPECT_NE(result.output.find("7 of 7 nights would fail."),
              std::string::npos)
        << result.output;
  }
}

TEST(Check, ACompleteBoardInstallsEveryNight) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> days;
    size_t rows;
    std::string todayRow;  // the marked row's start
  };
  std::vector<std::string> monthDays;
  for (int day = 1; day <= 31; ++day) {
    monthDays.push_back(std::to_string(day) + "G");
  }
  const Case cases[] = {
      {"weekday mode",
       "0",
       {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"},
       7,
       "  * C:\\BBS\\DAYS\\THUG.     9  ready  "},
      {"day-of-month mode", "-1", monthDays, 31,
       "  * C:\\BBS\\DAYS\\24g.     9  ready  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(Reach::kOtherUsers);
    MakeBoard(board, c.days);
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", c.mode);
    MakeReadOnly(board);
    const std::vector<std::string> owner = AsOwner(board);
    const auto before = TreeOf(board.Path("BBS"));
    const Result result = board.Run({"--check", kConfig}, kThursday, {}, owner);
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Four lines of configuration, the welcome file, the heading, the
    // column titles, the rows, the screens' heading and a line for each
    // night, and the count.
    ASSERT_EQ(lines.size(), 7 + c.rows + 1 + c.rows + 1) << result.output;
    size_t marked = 0;
    for (size_t i = 7; i < 7 + c.rows; ++i) {
      EXPECT_NE(lines[i].find("  ready  "), std::string::npos) << lines[i];
      if (lines[i].rfind("  * ", 0) == 0) {
        ++marked;
        EXPECT_EQ(lines[i].rfind(c.todayRow, 0), 0u) << lines[i];
      }
    }
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(lines.back(), "0 of " + std::to_string(c.rows) +
                                " nights would fail: every night would "
                                "install.");
    EXPECT_EQ(TreeOf(board.Path("BBS")), before);
  }
}

// What the check asks of the kernel: nothing is opened for writing,
// created, locked, renamed, removed or changed anywhere on the board.
TEST(Check, OpensNothingForWritingAndTakesNoLock) {
  if (!test::ToolPresent("strace")) GTEST_SKIP() << "strace not installed";
  Board board;
  MakeBoard(board, {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"});
  const fs::path log = board.Path("strace.log");
  // LeakSanitizer cannot run under ptrace.
  const Result result =
      board.Run({"--check", kConfig}, kThursday,
                {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                {"strace", "-f", "-y", "-qq", "-o", log.string(), "-e",
                 "trace=%file,%desc"});
  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  const std::string bbs = board.Path("BBS").string();
  std::istringstream in(test::ReadFile(log));
  size_t looked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(bbs) == std::string::npos) continue;
    ++looked;
    for (const char* forbidden :
         // A lock by fcntl: SETLK (F_SETLK, F_SETLKW, F_OFD_SETLK...); the
         // held directories' descriptors are copied by fcntl too.
         {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "flock(", "SETLK",
          "unlink", "rename", "mkdir", "rmdir", "chmod", "chown", "truncate",
          "write(", "symlink", "utime"}) {
      EXPECT_EQ(line.find(forbidden), std::string::npos) << line;
    }
  }
  EXPECT_GT(looked, 7u) << "the board was not looked at";
}

TEST(Check, OptionsAndUsage) {
  Board board;
  MakeBoard(board, {"SUNG"});
  board.Write("BBS/LF.CFG", "C:\\BBS\nC:\\BBS\\DAYS\n0\n");

  const Result help = board.Run({"--help"}, kThursday);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.errors, "");
  for (const char* part :
       {"Usage: morlaven CONFIG\n", "morlaven --check CONFIG", "--version",
        "each ending in CR LF", "MORLAVEN_DRIVES",
        "'C=/srv/bbs/c;D=/mnt/share'", "C:/BBS/DAYS is C:\\BBS\\DAYS",
        "MORLAVEN_SCREEN_DUMP", "MORLAVEN_CHARSET",
        "Exit status:", "man morlaven"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  const Result h = board.Run({"-h"}, kThursday);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.output, help.output);

  const Result version = board.Run({"--version"}, kThursday);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "morlaven 1.0b\n");
  EXPECT_EQ(version.errors, "");

  const Result usage = board.Run({"--check"}, kThursday);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output, "");
  EXPECT_EQ(usage.errors,
            "morlaven: --check needs the configuration file's name (usage: "
            "morlaven --check CONFIG)\n");

  // The configuration's own failure: its code and the run's line.
  struct ConfigCase {
    const char* config;
    int status;
    const char* line;
  };
  const ConfigCase configs[] = {
      {"C:\\BBS\\NONE.CFG", 53,
       "morlaven: File not found (53): C:\\BBS\\NONE.CFG (@/BBS, no such "
       "file) while reading the configuration"},
      {"C:\\BBS\\LF.CFG", 62,
       "morlaven: Input past end of file (62): C:\\BBS\\LF.CFG "
       "(@/BBS/LF.CFG) while reading the configuration; its lines end in LF "
       "alone, but each must end in CR LF"},
  };
  for (const ConfigCase& c : configs) {
    SCOPED_TRACE(c.config);
    const Result checked = board.Run({"--check", c.config}, kThursday);
    const Result run = board.Run({c.config}, kThursday);
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(checked.output, "");
    EXPECT_EQ(checked.errors, ErrorLine(c.line, board.root()));
    EXPECT_EQ(run.errors, checked.errors);
  }
}

// The status and the count follow the failing nights: one night alone
// fails the check, and so does a welcome file the run could not replace,
// which fails every night.
TEST(Check, OneFailingNightOrTheWelcomeFileFailsTheCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> days;
    bool welcomeFile;
    const char* countLine;
  };
  const Case cases[] = {
      {"one day file missing",
       {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG"},
       true,
       "1 of 7 nights would fail.\n"},
      {"no welcome file",
       {"SUNG", "MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"},
       false,
       "7 of 7 nights would fail: the welcome-file check fails.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    if (c.welcomeFile) board.Write("BBS/MORLAVEN", kOldWelcome);
    for (const std::string& day : c.days)
      board.Write("BBS/DAYS/" + day, kScreen);
    const Result result = board.Run({"--check", kConfig}, kThursday);
    EXPECT_EQ(result.status, 1) << result.output;
    const std::string& out = result.output;
    ASSERT_GE(out.size(), std::string(c.countLine).size());
    EXPECT_EQ(out.substr(out.size() - std::string(c.countLine).size()),
              c.countLine)
        << out;
  }
}

// The screens section: the demo board's own day files, each with its kind,
// its SAUCE title and author and its warnings; the board left as it was.
TEST(Check, TheDemoBoardsScreens) {
  Board board;
  fs::copy(fs::path(MORLAVEN_SOURCE_DIR) / "demo" / "board", board.root(),
           fs::copy_options::recursive);
  const auto before = TreeOf(board.Path("BBS"));
  struct Case {
    const char* config;
    std::vector<std::string> lines;  // each the start of a line, in order
  };
  const Case cases[] = {
      {"C:\\BBS\\WEEKDAY.CFG",
       {"Screens as a caller's terminal shows them:",
        "    C:\\BBS\\DAYS\\SUNG.  plain text, 7 rows x 47 columns",
        "    C:\\BBS\\DAYS\\MONG.  plain text",
        "    C:\\BBS\\DAYS\\TUEG.  plain text",
        "    C:\\BBS\\DAYS\\WEDG.  ANSI art, 20 rows x 76 columns; SAUCE "
        "\"Midweek at Morlaven\" by \"Morlaven sysop\", iCE colours",
        "      warning: a SAUCE record ends the file: the credit line lands "
        "after it",
        "      warning: the credit line goes after the Ctrl-Z at offset",
        "    C:\\BBS\\DAYS\\THUG.  ANSI art, 37 rows x 61 columns",
        "    C:\\BBS\\DAYS\\FRIG.  plain text",
        "    C:\\BBS\\DAYS\\SATG.  plain text"}},
      {"C:\\BBS\\MONTH.CFG",
       {"Screens as a caller's terminal shows them:",
        "    C:\\BBS\\DAYS\\1g.   plain text, 5 rows x 45 columns"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const Result result = board.Run({"--check", c.config}, kThursday);
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    const std::string output = result.output;
    size_t at = output.find(c.lines[0]);
    ASSERT_NE(at, std::string::npos) << output;
    for (const std::string& line : c.lines) {
      at = output.find("\n" + line, at == 0 ? 0 : at - 1);
      ASSERT_NE(at, std::string::npos) << line << "\n" << output;
      ++at;
    }
    if (std::string(c.config).find("MONTH") != std::string::npos) {
      EXPECT_NE(output.find("    C:\\BBS\\DAYS\\24g.  ANSI art, 16 rows x 63 "
                            "columns\n"),
                std::string::npos)
          << output;
    }
  }
  EXPECT_EQ(TreeOf(board.Path("BBS")), before);
}

// Day files that a caller's terminal would show wrongly, and bad input:
// each has its kind and its warnings, in bounded time, and every night
// still installs (the check warns; it does not fail a night for its art).
TEST(Check, ScreensThatWarnAndBadInput) {
  std::string thousand = "\x1b[";
  for (int i = 0; i < 1000; ++i) thousand += "1;";
  thousand += "31mbold\x1b[0m\r\n";
  std::string junk(4096, '\0');
  for (size_t i = 0; i < junk.size(); ++i) {
    junk[i] = static_cast<char>((i * 7919 + 13) % 26);
  }
  struct Case {
    const char* day;
    std::string bytes;
    std::string summary;                // the start of its line
    std::vector<std::string> warnings;  // each a part of one warning
  };
  const Case cases[] = {
      {"SUNG",
       "\x1b[1;31;44mred on blue, never reset\r\n",
       "ANSI art, 1 row",
       {"colours left set at the end (attribute 1Ch)"}},
      {"MONG",
       std::string(120, '-') + "\r\n",
       "plain text, 2 rows x 80",
       {"1 line is wider than 80 columns (the first on row 1)"}},
      {"TUEG", junk, "garbage: binary bytes", {}},
      {"WEDG", thousand, "ANSI art, 1 row x 4 columns", {}},
      {"THUG",
       "\x1b[99999999999999;99999999999999H\x1b[0mcorner\r\n",
       "ANSI art, 1000 rows x 80 columns",
       {"1 line is wider than 80 columns", "taller than 1000 rows"}},
      {"FRIG",
       "art\r\n\x1ASAUCE00 cut",
       "plain text, 1 row x 3 columns",
       {"a Ctrl-Z at offset 5 ends the art early",
        "a SAUCE record cut short at offset 6"}},
  };
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  for (const Case& c : cases)
    board.Write(std::string("BBS/DAYS/") + c.day, c.bytes);
  // Ten megabytes of bytes, none of them a Ctrl-Z, for Saturday.
  std::string big(10 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\x1b';
  board.Write("BBS/DAYS/SATG", big);
  const auto before = TreeOf(board.Path("BBS"));

  const auto start = std::chrono::steady_clock::now();
  const Result result = board.Run({"--check", kConfig}, kThursday);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  EXPECT_LT(seconds, 60.0);
  const std::string& output = result.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const std::string head =
        std::string("\n    C:\\BBS\\DAYS\\") + c.day + ".  " + c.summary;
    const size_t at = output.find(head);
    ASSERT_NE(at, std::string::npos) << output;
    // Its warnings are the lines up to the next file's line.
    const size_t next = output.find("\n    C:", at + 1);
    const std::string own = output.substr(at, next - at);
    size_t count = 0;
    for (size_t w = own.find("warning: "); w != std::string::npos;
         w = own.find("warning: ", w + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.warnings.size()) << own;
    for (const std::string& warning : c.warnings) {
      EXPECT_NE(own.find(warning), std::string::npos) << own;
    }
  }
  EXPECT_NE(output.find("\n    C:\\BBS\\DAYS\\SATG.  "), std::string::npos);
  EXPECT_EQ(TreeOf(board.Path("BBS")), before);
}

// Files as today's art packs bring them, one warning each, and the same
// board's JSON document carrying the same screens, warnings and SAUCE.
TEST(Check, TodaysArtPacksWarnAndTheJsonSaysTheSame) {
  std::string lfArt = "\x1b[1;36m";
  for (int i = 0; i < 5; ++i) lfArt += std::string(43, '#') + "\n";
  lfArt += "\x1b[0m\r\n";
  std::string sauce = "SAUCE00" + std::string(35, '\xFF') +
                      std::string(20, ' ') + std::string(20, ' ') + "20261226" +
                      std::string(4, '\0') +
                      std::string("\x01\x01\x50\x00\x19\x00", 6) +
                      std::string(6, '\0') + std::string(22, '\0');
  struct Case {
    const char* day;
    std::string bytes;
    std::string summary;  // the start of its line
    std::string id;       // its one warning's identifier ("": none)
    std::string warning;  // a part of its text
  };
  const Case cases[] = {
      {"SUNG", lfArt, "ANSI art, 7 rows x 80 columns", "lf-line-ends",
       "4 lines follow a line end of LF alone (the first on row 2): a "
       "caller's terminal moves down without going back to column 1, so the "
       "art becomes a staircase; convert the file to CR LF line ends with "
       "unix2dos"},
      {"MONG", "Welcome\r\nto the board\n\r\n", "plain text, 2 rows x 12", "",
       ""},
      {"TUEG", std::string(69, '=') + "\r\nnext\r\n" + std::string(69, '='),
       "plain text, 3 rows x 69 columns", "credit-line-column",
       "the credit line starts on row 3 at column 70, where the art's cursor "
       "stops, not in column 1 and wraps onto row 4: end the art with CR LF"},
      {"WEDG",
       "Tonight's screen\r\n\x1A" + std::string(62, ' ') +
           "by Quill of the demo group, 2026\r\n",
       "plain text, 1 row x 16 columns", "text-after-ctrl-z-shown",
       "the credit line takes the place of the Ctrl-Z at offset 18, so the "
       "text after it is shown in the welcome file, below the credit line: "
       "\"by Quill of the demo group, 2026\""},
      {"THUG", "\x1b]8;;http://example.test/\x07\x1b]4;1;rgb:ff/00/00\x07",
       "ANSI art, nothing drawn", "terminal-strings",
       "2 terminal strings (ESC ] hyperlinks and palettes, ESC P and the "
       "like; the first on row 1): drawn as nothing here, but a classic DOS "
       "terminal shows them as text"},
      {"FRIG", "Hello %UN, %NM new mails\r\n", "plain text, 1 row x 24",
       "board-codes-percent",
       "%XX placeholders of board software (2, the first %UN on row 1)"},
      {"SATG", "\x01Rred\x01N\r\n\x1A" + sauce,
       "plain text, 1 row x 7 columns; SAUCE \"" +
           [] {
             std::string t;
             for (int i = 0; i < 35; ++i) t += "<FF>";
             return t;
           }() +
           "\"\n",
       "board-codes-ctrl-a",
       "Ctrl-A codes of board software (2, the first Ctrl-A R on row 1)"},
  };
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  for (const Case& c : cases) {
    board.Write(std::string("BBS/DAYS/") + c.day, c.bytes);
  }
  const Result text = board.Run({"--check", kConfig}, kThursday);
  EXPECT_EQ(text.status, 0) << text.output << text.errors;
  const Result json = board.Run({"--check", "--json", kConfig}, kThursday);
  EXPECT_EQ(json.status, 0) << json.errors;
  const test::Json document = test::ParseJson(json.output);
  const test::Json& screens = document["screens"];
  ASSERT_EQ(screens.array.size(), std::size(cases));
  EXPECT_EQ(text.output.find("wider than 80"), std::string::npos);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.day);
    const std::string head =
        std::string("\n    C:\\BBS\\DAYS\\") + c.day + ".  " + c.summary;
    const size_t at = text.output.find(head);
    ASSERT_NE(at, std::string::npos) << text.output;
    const size_t next = text.output.find("\n    C:", at + 1);
    const std::string own = text.output.substr(at, next - at);
    // The text's warnings, and the JSON's in the same order and words.
    std::vector<std::string> said;
    for (size_t w = own.find("warning: "); w != std::string::npos;
         w = own.find("warning: ", w + 1)) {
      const size_t from = w + 9;
      said.push_back(own.substr(from, own.find('\n', from) - from));
    }
    const test::Json& screen = screens[i];
    EXPECT_EQ(screen["name"].string,
              std::string("C:\\BBS\\DAYS\\") + c.day + ".");
    const test::Json& warnings = screen["warnings"];
    ASSERT_EQ(warnings.array.size(), said.size()) << own;
    for (size_t w = 0; w < said.size(); ++w) {
      EXPECT_EQ(warnings[w]["text"].string, said[w]);
    }
    // Its own warning (a SAUCE record brings its two besides).
    EXPECT_EQ(said.size(), c.id.empty()                   ? 0u
                           : c.day == std::string("SATG") ? 3u
                                                          : 1u)
        << own;
    if (!c.id.empty()) {
      const size_t last = said.size() - 1;
      EXPECT_EQ(warnings[last]["id"].string, c.id);
      EXPECT_NE(said[last].find(c.warning), std::string::npos) << said[last];
    }
    const bool art = c.summary.starts_with("ANSI art");
    EXPECT_EQ(screen["kind"].string, art ? "ansi-art" : "plain-text");
    EXPECT_EQ(c.summary.find(std::to_string(screen["rows"].number) + " row"),
              screen["rows"].number == 0 ? std::string::npos
                                         : c.summary.find(", ") + 2);
  }
  // The SAUCE record: its title shown visibly, its empty author left out.
  const test::Json& sauced = screens[6]["sauce"];
  EXPECT_EQ(sauced["title"].string.substr(0, 8), "<FF><FF>");
  EXPECT_TRUE(sauced["author"].IsNull());
  EXPECT_TRUE(screens[0]["sauce"].IsNull());
  EXPECT_EQ(screens[0]["columns"].number, 80);
  EXPECT_EQ(text.output.find(" by \""), std::string::npos);
}

}  // namespace
}  // namespace morlaven::e2e
