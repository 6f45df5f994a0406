// The standard-error line of a night that fails, and the warnings of one
// that completes, through the real binary on faults made on this machine:
// a read-only mount, directories this user cannot enter or write, a
// forgotten drive map, a name the shell took the backslashes from, a day
// file with an extension, no welcome file, a welcome file of another user;
// an option after the name, refused before anything. What the run draws, prints
// on standard output and returns stays as it was; the line says what the host
// answered.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/host_tools.h"

namespace morlaven::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSaturday = "2026-12-26";
const std::string kScreen = "tonight\r\n";
constexpr const char* kInstalled = "Welcome file now installed !!!";

// How a run is started: its arguments, environment and wrapper command.
struct Start {
  std::vector<std::string> args = {kConfig};
  std::map<std::string, std::string> env;
  std::vector<std::string> wrapper;
};

// What the run shows: the fatal report (its message and location), the
// error report's message at row 18, column 17, or the installed message.
struct Screen {
  const char* fatal = nullptr;
  const char* at = nullptr;
  const char* report = nullptr;
};

struct LineCase {
  const char* name;
  std::function<Start(const Board&)> make;
  int status;
  Screen screen;
  std::string errors;  // the whole standard error; "@" is the board's root
};

// The run as user `uid` (no groups), with the board's root open to it for
// the screen dump; `inside` runs first in a private mount namespace.
Start As(int uid, const std::string& inside = "") {
  Start start;
  const std::vector<std::string> setpriv = AsUser(static_cast<unsigned>(uid));
  if (inside.empty()) {
    start.wrapper = setpriv;
    return start;
  }
  std::string script = inside + "; exec";
  for (const std::string& word : setpriv) script += " " + word;
  script += " \"$@\"";
  start.wrapper = {"unshare", "-m", "sh", "-c", script, "sh"};
  return start;
}

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// D: is `drive` below the board's root, and BBS is covered by a directory
// of mode 000 for the run as nobody; the configuration is D:\MORLAVEN.CFG.
Start Shut(const Board& board, const std::string& drive) {
  fs::create_directory(board.Path("shut"));
  fs::permissions(board.Path("shut"), fs::perms::none);
  Start start = As(65534, "mount --bind " + Quoted(board.Path("shut")) + " " +
                              Quoted(board.Path("BBS")));
  start.args = {"D:\\MORLAVEN.CFG"};
  start.env = {{"MORLAVEN_DRIVES", "D=" + board.Path(drive).string()}};
  return start;
}

// The name of the user the tests run as.
std::string UserName() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::to_string(::geteuid());
}

void ExpectScreen(const Result& result, const Screen& want) {
  if (want.fatal != nullptr) {
    EXPECT_EQ(result.output, FatalReport(want.fatal, want.at));
    EXPECT_TRUE(result.snapshots.empty());
    return;
  }
  EXPECT_EQ(result.output, "");
  ASSERT_EQ(result.snapshots.size(), 2u);
  if (want.report != nullptr) {
    const int length = static_cast<int>(std::string(want.report).size());
    EXPECT_EQ(Cells(result.snapshots[0], 18, 17, length), want.report);
  } else {
    EXPECT_EQ(Cells(result.snapshots[0], 19, 27, 30), kInstalled);
  }
}

TEST(Lines, EachFaultIsNamedAsTheHostAnsweredIt) {
  if (::geteuid() != 0 || !test::ToolPresent("setpriv") ||
      !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root, setpriv and unshare";
  }
  const std::string welcome = " while checking the welcome file";
  const std::string config = " while reading the configuration";
  // clang-format off
  const LineCase cases[] = {
      {"welcome directory on a read-only mount",
       [](const Board& board) {
         const fs::path disk = board.Path("disk");
         fs::create_directory(disk);
         Start start;
         start.env = {{"MORLAVEN_DRIVES", "C=" + board.root().string() + ";D=" + disk.string()}};
         board.WriteConfig("D:\\BBS", "C:\\BBS\\DAYS", "0");
         start.wrapper = {"unshare", "-m", "sh", "-c",
                          "mount -t tmpfs none " + Quoted(disk) + " && mkdir " + Quoted(disk / "BBS") +
                              " && echo old >" + Quoted(disk / "BBS/MORLAVEN") +
                              " && mount -o remount,ro " + Quoted(disk) + " && exec \"$@\"",
                          "sh"};
         return start;
       },
       70, {"Permission denied", kAtDelete},
       "morlaven: Permission denied (70): D:\\BBS\\MORLAVEN. (@/disk/BBS/MORLAVEN, @/disk/BBS is on a "
       "read-only file system)" + welcome},
      {"the drive's directory cannot be read",
       [](const Board& board) { return Shut(board, "BBS"); },
       75, {"Path/File access error", kAtConfiguration},
       "morlaven: Path/File access error (75): D:\\MORLAVEN.CFG (@/BBS, @/BBS cannot be read: permission "
       "denied for user nobody)" + config},
      {"the drive's directory lies in one that cannot be entered",
       [](const Board& board) { return Shut(board, "BBS/DAYS"); },
       71, {"Disk not ready", kAtConfiguration},
       "morlaven: Disk not ready (71): D:\\MORLAVEN.CFG (@/BBS/DAYS, the directory of drive D: cannot be "
       "reached: @/BBS cannot be entered: permission denied for user nobody)" + config},
      {"welcome directory not writable by the run's user",
       [](const Board& board) {
         GiveTo(board, 4100);
         return As(4200);
       },
       75, {"Path/File access error", kAtDelete},
       "morlaven: Path/File access error (75): C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, directory @/BBS is not "
       "writable by user 4200)" + welcome +
           "; the new welcome file is written beside the old one, so its directory must be writable"},
      {"MORLAVEN_DRIVES unset",
       [](const Board&) {
         Start start;
         start.wrapper = {"env", "-u", "MORLAVEN_DRIVES"};
         start.args = {"C:\\MORLAVEN.NO\\MORLAVEN.CFG"};
         return start;
       },
       76, {"Path not found", kAtConfiguration},
       "morlaven: Path not found (76): C:\\MORLAVEN.NO\\MORLAVEN.CFG (/, no directory MORLAVEN.NO)" + config +
           "; MORLAVEN_DRIVES is unset, so C: is /"},
      {"MORLAVEN_DRIVES empty",
       [](const Board&) {
         Start start;
         start.env = {{"MORLAVEN_DRIVES", ""}};
         start.args = {"C:\\MORLAVEN.NO\\MORLAVEN.CFG"};
         return start;
       },
       76, {"Path not found", kAtConfiguration},
       "morlaven: Path not found (76): C:\\MORLAVEN.NO\\MORLAVEN.CFG (/, no directory MORLAVEN.NO)" + config +
           "; MORLAVEN_DRIVES is empty, so C: is /"},
      {"the shell took the backslashes",
       [](const Board&) {
         Start start;
         start.args = {"C:BBSMORLAVEN.CFG"};
         return start;
       },
       53, {"File not found", kAtConfiguration},
       "morlaven: File not found (53): C:BBSMORLAVEN.CFG (@, no such file)" + config +
           "; the name has a drive letter but no \\ or /, so the shell may have taken its backslashes: quote "
           "it ('C:\\BBS\\MORLAVEN.CFG') or write it with / (C:/BBS/MORLAVEN.CFG)"},
      {"SATG.ANS beside a missing SATG",
       [](const Board& board) {
         fs::rename(board.Path("BBS/DAYS/SATG"), board.Path("BBS/DAYS/SATG.ANS"));
         return Start();
       },
       53, {nullptr, nullptr, "C:\\BBS\\DAYS\\SATG. dose not exist"},
       "morlaven: File not found (53): C:\\BBS\\DAYS\\SATG. (@/BBS/DAYS, no such file) while installing the "
       "day file; SATG.ANS is there, but day files have no extension"},
      {"no welcome file",
       [](const Board& board) {
         fs::remove(board.Path("BBS/MORLAVEN"));
         return Start();
       },
       53, {"File not found", kAtDelete},
       "morlaven: File not found (53): C:\\BBS\\MORLAVEN. (@/BBS, no such file)" + welcome +
           "; a run replaces the welcome file, so there must be one: create a first one (any content)"},
      {"a foreign-owned 0600 welcome file replaced by another user",
       [](const Board& board) {
         GiveTo(board, 4100);
         fs::permissions(board.Path("BBS"), fs::perms(0777));
         fs::permissions(board.Path("BBS/MORLAVEN"), fs::perms(0600));
         return As(4200);
       },
       0, {},
       "morlaven: warning: the new welcome file @/BBS/MORLAVEN could not keep the old one's owner and group: "
       "it is owned by 4200:4200 with mode 0600, the old one was owned by 4100:4100 with mode 0600; the "
       "board may no longer read it (run as 4100, or as root with CAP_CHOWN)"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(Reach::kOtherUsers);
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SATG", kScreen);
    const Start start = c.make(board);
    // The screen dump is written by the run's own user.
    fs::permissions(board.root(), fs::perms(01777));
    const auto before = TreeOf(board.Path("BBS"));
    const Result result =
        board.Run(start.args, kSaturday, start.env, start.wrapper);
    EXPECT_EQ(result.status, c.status) << result.errors;
    ExpectScreen(result, c.screen);
    EXPECT_EQ(result.errors, ErrorLine(c.errors, board.root()));
    if (c.status != 0) {
      EXPECT_EQ(TreeOf(board.Path("BBS")), before);
    } else {
      EXPECT_EQ(board.Read("BBS/MORLAVEN"), kScreen + kCredit);
    }
  }
}

TEST(Lines, AnOptionAfterTheNameIsRefusedBeforeAnything) {
  // Read as part of the name, `CONFIG --check` would run a night: it is
  // refused with the usage line, nothing read, drawn, written or made.
  const std::vector<std::vector<std::string>> lines = {
      {kConfig, "--check"},
      {kConfig, "--json"},
      {"--check", kConfig, "--json"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(args.back());
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    board.Write("BBS/DAYS/SATG", kScreen);
    const auto before = TreeOf(board.root());
    const Result result = board.Run(args, kSaturday);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "morlaven: \"" + args.back() +
                  "\" after the configuration's name: options come first, and "
                  "nothing was done (usage: morlaven [--check [--json]] "
                  "CONFIG; see morlaven --help)\n");
    EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
    // Nothing made: no screen dump, no temporary file (the run's output
    // files aside).
    auto after = TreeOf(board.root());
    for (const char* made : {"stdout.txt", "stderr.txt"}) after.erase(made);
    EXPECT_EQ(after, before);
  }
}

TEST(Lines, TheJournalReadsEachLinesPriorityAndTheRetryItsReason) {
  // Standard error is the journal where JOURNAL_STREAM names its device and
  // inode: a failure's line starts <3>, a warning's <4>; anywhere else the
  // lines are plain. MORLAVEN_REASON_FILE says in one word whether a lock
  // refused the night (the units try again only then).
  if (!test::ToolPresent("flock")) GTEST_SKIP() << "flock is missing";
  struct Case {
    const char* name;
    bool journal;  // JOURNAL_STREAM names standard error's file
    std::map<std::string, std::string> env;
    bool lock;  // another program holds SATG's lock
    int status;
    std::string errors;  // "@" the board's root
    std::string reason;  // what the reason file holds afterwards
  };
  const std::string missing =
      "morlaven: File not found (53): C:\\BBS\\DAYS\\SATG. (@/BBS/DAYS, no "
      "such file) while installing the day file";
  const std::string charset = "morlaven: MORLAVEN_CHARSET: \"klingon\"";
  // clang-format off
  const Case cases[] = {
      {"a failure in the journal", true, {}, false, 53, "<3>" + missing, "failed\n"},
      {"a failure elsewhere", false, {}, false, 53, missing, "failed\n"},
      {"a warning, then the failure", true, {{"MORLAVEN_CHARSET", "klingon"}}, false, 53,
       "<4>" + charset, "failed\n"},
      {"a locked day file", true, {}, true, 70,
       "<3>morlaven: Permission denied (70): C:\\BBS\\DAYS\\SATG. (@/BBS/DAYS/SATG, locked by",
       "locked\n"},
      {"a night that installs", true, {}, false, 0, "", "untouched\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    if (c.status != 53) board.Write("BBS/DAYS/SATG", kScreen);
    // The run's standard error is this file, truncated in place.
    board.Write("stderr.txt", "");
    board.Write("reason", "untouched\n");
    struct stat st;
    ASSERT_EQ(
        ::stat(board.Path(c.journal ? "stderr.txt" : "reason").c_str(), &st),
        0);
    std::map<std::string, std::string> env = c.env;
    env["JOURNAL_STREAM"] =
        std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    env["MORLAVEN_REASON_FILE"] = board.Path("reason").string();
    std::vector<std::string> wrapper;
    if (c.lock) wrapper = {"flock", "-x", board.Path("BBS/DAYS/SATG").string()};
    const Result result = board.Run({kConfig}, kSaturday, env, wrapper);
    EXPECT_EQ(result.status, c.status);
    std::string errors = ErrorLine(c.errors, board.root());
    // Of a lock and a warning, the line's start; none of a night that
    // installs.
    if (c.lock || !c.env.empty() || c.errors.empty()) errors.pop_back();
    if (c.env.empty()) {
      EXPECT_EQ(result.errors.substr(0, errors.size()), errors);
      EXPECT_EQ(result.errors.size() == errors.size(), !c.lock)
          << result.errors;
    } else {
      // The warning's line first, then the failure's.
      EXPECT_EQ(result.errors.substr(0, errors.size()), errors)
          << result.errors;
      EXPECT_NE(result.errors.find("\n<3>" + ErrorLine(missing, board.root())),
                std::string::npos)
          << result.errors;
    }
    EXPECT_EQ(board.Read("reason"), c.reason);
  }
}

TEST(Lines, AFailureIsDescribedAsItWasMet) {
  // The day file's open finds it and is refused; at that moment the file is
  // renamed away. A second look would find no SATG and SATG.ANS beside it:
  // the line says what the failing open met.
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  board.Write("BBS/DAYS/SATG", kScreen);
  const Result result = board.Run(
      {kConfig}, kSaturday,
      {{"LD_PRELOAD",
        std::string(MORLAVEN_FAKETIME_LIBRARY) + ":" + CHANGE_SHIM},
       {"MORLAVEN_CHANGE_FILE", board.Path("BBS/DAYS/SATG").string()},
       {"MORLAVEN_CHANGE_TO", board.Path("BBS/DAYS/SATG.ANS").string()}});
  EXPECT_EQ(result.status, 75);
  EXPECT_TRUE(board.Exists("BBS/DAYS/SATG.ANS"));
  EXPECT_EQ(result.errors,
            ErrorLine("morlaven: Path/File access error (75): "
                      "C:\\BBS\\DAYS\\SATG. (@/BBS/DAYS/SATG, permission "
                      "denied for user " +
                          UserName() + ") while installing the day file",
                      board.root()));
  EXPECT_EQ(board.Read("BBS/MORLAVEN"), kOldWelcome);
}

// True when `text` holds a byte a terminal would obey beyond the line ends:
// a control byte, or 80h-9Fh (the names below hold none inside UTF-8).
bool HoldsControls(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || (byte >= 0x7F && byte < 0xA0);
  });
}

// The lines of `text` that start as the line of a run stopped by a signal.
int StoppedLines(const std::string& text) {
  int count = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 21, "morlaven: stopped by ") == 0) ++count;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

// A directory name that would clear root's screen, send a CSI in 8 bits
// and forge a line of its own.
const std::string kHostile =
    "c\x1b[2J\x1b[H\x9b\nmorlaven: stopped by SIGTERM, the welcome file is "
    "unchanged";
const std::string kHostileShown =
    "c<1B>[2J<1B>[H<9B><LF>morlaven: stopped by SIGTERM, the welcome file is "
    "unchanged";

TEST(Lines, ControlBytesInHostNamesAreShownNeverObeyed) {
  // The drive's own directory holds them: every line, the check's report
  // and its JSON name it.
  Board board;
  board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
  board.Write("BBS/MORLAVEN", kOldWelcome);
  const fs::path drive = board.Path(kHostile);
  fs::create_directory(drive);
  fs::rename(board.Path("BBS"), drive / "BBS");
  const std::map<std::string, std::string> env = {
      {"MORLAVEN_DRIVES", "C=" + drive.string()}};
  const Result night = board.Run({kConfig}, kSaturday, env);
  EXPECT_EQ(night.status, 53);
  EXPECT_EQ(
      night.errors,
      ErrorLine("morlaven: File not found (53): C:\\BBS\\DAYS\\SATG. (@/" +
                    kHostileShown +
                    "/BBS/DAYS, no such file) while installing the day "
                    "file",
                board.root()));
  // The screen dump's own line: the drive's directory is no file.
  std::map<std::string, std::string> dumped = env;
  dumped["MORLAVEN_SCREEN_DUMP"] = drive.string();
  const Result dump = board.Run({kConfig}, kSaturday, dumped);
  EXPECT_FALSE(HoldsControls(dump.errors)) << dump.errors;
  EXPECT_NE(dump.errors.find(ErrorLine(
                "morlaven: cannot write screen dump @/" + kHostileShown +
                    ": Permission denied; a directory, not a file",
                board.root())),
            std::string::npos)
      << dump.errors;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", kConfig},
        std::vector<std::string>{"--check", "--json", kConfig}}) {
    const Result check = board.Run(args, kSaturday, env);
    SCOPED_TRACE(args.size());
    EXPECT_EQ(check.status, 1);
    EXPECT_FALSE(HoldsControls(check.output)) << check.output;
    EXPECT_EQ(StoppedLines(check.output), 0) << check.output;
    EXPECT_NE(check.output.find(kHostileShown + "/BBS/DAYS, no such file"),
              std::string::npos)
        << check.output;
  }
}

TEST(Lines, ABoardUsersDirectoryNameForgesNoLine) {
  if (::geteuid() != 0 || !test::ToolPresent("setpriv")) {
    GTEST_SKIP() << "needs root and setpriv";
  }
  // The board user's welcome file links into a directory of theirs: the
  // night's failure, or its warning, names where the new file is made.
  struct Case {
    const char* what;
    mode_t mode;        // of the board user's directory
    uid_t welcomeUser;  // who owns the old welcome file in it
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"a directory no one may write", 0555, 1500, 75,
       "BBS/" + kHostileShown + " is not writable by user 1500"},
      {"an old welcome file of root's", 0755, 0, 0,
       "the new welcome file @/BBS/" + kHostileShown +
           "/W could not keep the old one's owner and group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(Reach::kOtherUsers);
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/DAYS/SATG", kScreen);
    const fs::path inside = board.Path("BBS/" + kHostile);
    fs::create_directory(inside);
    test::WriteFile(inside / "W", kOldWelcome);
    fs::create_symlink(kHostile + "/W", board.Path("BBS/MORLAVEN"));
    GiveTo(board, 1500);
    ASSERT_EQ(::lchown((inside / "W").c_str(), c.welcomeUser, c.welcomeUser),
              0);
    fs::permissions(inside, fs::perms(c.mode));
    const Result night = board.Run(
        {kConfig}, kSaturday, {{"MORLAVEN_SCREEN_DUMP", ""}}, AsUser(1500));
    EXPECT_EQ(night.status, c.status) << night.errors;
    EXPECT_EQ(std::count(night.errors.begin(), night.errors.end(), '\n'), 1)
        << night.errors;
    EXPECT_FALSE(HoldsControls(night.errors)) << night.errors;
    EXPECT_EQ(StoppedLines(night.errors), 0) << night.errors;
    std::string said = ErrorLine(c.said, board.root());
    said.pop_back();  // its line end
    EXPECT_NE(night.errors.find(said), std::string::npos) << night.errors;
  }
}

}  // namespace
}  // namespace morlaven::e2e
