// --check as the night will run: as the user running it (a welcome
// directory it cannot write, an owner it cannot keep, a day file it cannot
// read), against the free space where the new welcome file is written, the
// next failing night of the day-of-month mode, the note of a check as root;
// and --check --json, the same facts as one JSON document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

// Passed to each run as its date. It is a Thursday, so tonight's file is THUG, entry 4 of the
// nights counted from 0.
constexpr const char* kThursday = "2026-12-24";
// Seven letters and CR LF make 9 bytes, the size that the expected row of the unreadable SATG
// shows.
const std::string kScreen = "tonight\r\n";
// Sunday comes first, as in the report's table; the `states` of a case count these from 1, so
// night 3 is TUEG and night 7 is SATG.
const std::vector<std::string> kWeek = {"SUNG", "MONG", "TUEG", "WEDG",
                                        "THUG", "FRIG", "SATG"};

// One board and what both forms of the check must say of it. In `lines` an "@" stands for the
// board's root and is replaced before the search; the texts of `absent` are searched for exactly
// as written.
struct NightCase {
  const char* name;
  // Makes the board's faults; returns the wrapper the check runs under
  // (empty: as root).
  std::function<std::vector<std::string>(const Board&)> make;
  // The exit status of the text run and of the JSON run, and the document's own "status" field: 1
  // as soon as one night would fail, 0 where there is at most a warning.
  int status;
  // Compared together with the line end after it, so it must be the whole rest of the line: a
  // warning left out here fails the case.
  std::string welcome;                // the welcome line after "): "
  std::map<int, std::string> states;  // night -> state; the others ready
  std::string count;
  std::vector<std::string> lines;        // further lines the report holds ("@")
  std::vector<std::string> absent = {};  // texts the report must not hold
};

// The state column of each night's row in the report's table.
std::vector<std::string> TableStates(const std::string& report, int nights) {
  std::vector<std::string> states;
  std::istringstream in(report);
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    // The column titles mark the start of the table; the lines before them also begin with blanks
    // and must not be taken for rows.
    if (line.rfind("    DOS name", 0) == 0) {
      table = true;
      continue;
    }
    // Once `nights` rows are in, the rest is passed over, because the screens section that follows
    // has indented lines naming the same files.
    if (!table || static_cast<int>(states.size()) == nights) continue;
    // The first four characters are the margin, "    " or "  * " for tonight; left in, the star
    // would be read as the name.
    std::istringstream words(line.substr(4));
    std::string name;
    std::string size;
    words >> name >> size;
    std::string state;
    std::getline(words, state);
    state = state.substr(state.find_first_not_of(' '));
    // A state may hold single blanks, so only two in a row end it. From "C:\BBS\DAYS\SATG.     9
    // unreadable (75)  @/BBS/DAYS/SATG, ..." the name and the size are read off first, the leading
    // blanks dropped, and "unreadable (75)" is kept.
    states.push_back(state.substr(0, state.find("  ")));
  }
  return states;
}

// Six day files of 300000 bytes, and the welcome directory D:\BBS on a
// disk that `mount` makes at "@disk" (the board's disk/) in a private mount
// namespace, owned by user 4200, who checks; `fill` runs before the check.
// Returns the wrapper.
std::vector<std::string> LargerThanTheRoomOn(const Board& board,
                                             const std::string& mount,
                                             const std::string& fill = "") {
  // SUNG is left out on purpose: it keeps its 9 bytes and still fits, so that 6 of 7 nights fail
  // and not all of them. The room is thus seen to be measured against each file's own size.
  for (const char* day : {"MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
    board.Write(std::string("BBS/DAYS/") + day, std::string(300000, 'x'));
  }
  // The welcome file moves to drive D while the day files stay on C, so only the room on the small
  // disk can make a night fail.
  board.WriteConfig("D:\\BBS", "C:\\BBS\\DAYS", "0");
  GiveTo(board, 4200);
  const std::string disk = board.Path("disk").string();
  // The mount point has to exist before the wrapper runs. The test also takes its existence as the
  // sign that drive D belongs in MORLAVEN_DRIVES.
  fs::create_directory(disk);
  auto placed = [&disk](std::string command) {
    // Each "@disk" becomes the quoted path, and the search goes on behind the inserted path so
    // that it is never searched itself. "@disk.img" turns into '/.../disk'.img, which the shell
    // joins into one word.
    for (std::size_t at = command.find("@disk"); at != std::string::npos;
         at = command.find("@disk", at + disk.size())) {
      command.replace(at, 5, "'" + disk + "'");
    }
    return command;
  };
  // The last "sh" is the script's $0; the words after it are "$@", which exec runs in place of the
  // shell. `fill` stands directly before exec, so it must end in its own separator: with "; " the
  // check still runs after a dd that stopped because the disk was full.
  std::vector<std::string> wrapper = {
      "unshare",
      "-m",
      "sh",
      "-c",
      placed(mount +
             " && mkdir @disk/BBS && echo old >@disk/BBS/MORLAVEN && chown -R "
             "4200:4200 @disk && " +
             fill + "exec \"$@\""),
      "sh"};
  // The change of user comes after the script, since mounting and chown need root; only the check
  // itself runs as user 4200.
  for (const std::string& word : AsUser(4200)) wrapper.push_back(word);
  return wrapper;
}

TEST(CheckNight, AsTheUserItRunsAsAndAgainstTheRoomThereIs) {
  // Root is needed to give files to other users and to mount; the users 4100 and 4200 are bare
  // numbers and need no account.
  if (::geteuid() != 0 || !test::ToolPresent("setpriv") ||
      !test::ToolPresent("unshare")) {
    GTEST_SKIP() << "needs root, setpriv and unshare";
  }
  // clang-format off
  const NightCase cases[] = {
      {"welcome directory not writable by this user",
       [](const Board& board) { GiveTo(board, 4100); return AsUser(4200); },
       1, "the run's check fails: not writable (75)", {},
       "7 of 7 nights would fail: the welcome-file check fails.",
       {"Welcome file C:\\BBS\\MORLAVEN. (@/BBS/MORLAVEN, directory @/BBS is not writable by user 4200): "
        "the run's check fails: not writable (75)"}},
      {"the same board checked as root",
       [](const Board& board) { GiveTo(board, 4100); return std::vector<std::string>(); },
       0, "the run's check passes", {}, "0 of 7 nights would fail: every night would install.",
       {"Checked as root, who may read and write where the night's user may not: check as the user the "
        "night runs as (4100, the welcome file's owner):",
        "  sudo -u '#4100' env MORLAVEN_DRIVES='C=@' morlaven --check 'C:\\BBS\\MORLAVEN.CFG'"},
       {"check-unit"}},
      {"the same board checked as root on a systemd machine",
       [](const Board& board) {
         // An empty /run with only systemd/system in it, the directory whose presence tells that
         // systemd is running, makes the case independent of the host's init. The mount is private
         // to the wrapper's namespace.
         GiveTo(board, 4100);
         return std::vector<std::string>{
             "unshare", "-m", "sh", "-c",
             "mount -t tmpfs none /run && mkdir -p /run/systemd/system && exec \"$@\"", "sh"};
       },
       0, "the run's check passes", {}, "0 of 7 nights would fail: every night would install.",
       {"  sudo -u '#4100' env MORLAVEN_DRIVES='C=@' morlaven --check 'C:\\BBS\\MORLAVEN.CFG'",
        // The line ends "(UNIT: morlaven.service, or morlaven@NAME.service):"
        // ("@" stands for the board's root here).
        "NAME.service):",
        "/libexec/morlaven/check-unit UNIT"}},
      {"a root-owned board checked as root",
       [](const Board&) { return std::vector<std::string>(); },
       0, "the run's check passes", {}, "0 of 7 nights would fail: every night would install.",
       {"check as the user the night runs as (USER below):",
        "  sudo -u USER env MORLAVEN_DRIVES='C=@' morlaven --check 'C:\\BBS\\MORLAVEN.CFG'"},
       {"-u root"}},
      {"the welcome directory on a read-only file system, under systemd",
       [](const Board& board) {
         // The old welcome file is written before the remount, as nothing can be afterwards. The
         // check runs as root here, whom permission bits would not stop but a read-only file
         // system does. INVOCATION_ID is what systemd sets for a unit's processes.
         board.WriteConfig("D:\\BBS", "C:\\BBS\\DAYS", "0");
         const std::string disk = board.Path("disk").string();
         fs::create_directory(disk);
         return std::vector<std::string>{
             "unshare", "-m", "sh", "-c",
             "mount -t tmpfs none '" + disk + "' && mkdir '" + disk + "/BBS' && echo old >'" + disk +
                 "/BBS/MORLAVEN' && mount -o remount,ro '" + disk + "' && exec \"$@\"",
             "sh", "env", "INVOCATION_ID=0123456789abcdef0123456789abcdef"};
       },
       1, "the run's check fails: read-only file system (70)", {},
       "7 of 7 nights would fail: the welcome-file check fails.",
       {"  (under systemd, the unit's ProtectSystem= makes all but its ReadWritePaths= read-only: add the "
        "welcome file's directory there (systemctl edit UNIT))"}},
      {"an empty day file",
       [](const Board& board) {
         board.Write("BBS/DAYS/TUEG", "");
         GiveTo(board, 4200);
         return AsUser(4200);
       },
       1, "the run's check passes", {{3, "empty (6)"}}, "1 of 7 nights would fail.", {}},
      {"an owner this user cannot keep",
       [](const Board& board) {
         GiveTo(board, 4100);
         // A directory open to all lets user 4200 put a new file in place of one owned by 4100,
         // but without privilege it cannot give that file to 4100. The night therefore installs
         // with a warning, and the status stays 0.
         fs::permissions(board.Path("BBS"), fs::perms(0777));
         fs::permissions(board.Path("BBS/MORLAVEN"), fs::perms(0600));
         return AsUser(4200);
       },
       0, "the run's check passes; owner not kept: the new file would be owned by 4200:4200, "
          "the old one is 4100:4100 (the night installs, with a warning)",
       {}, "0 of 7 nights would fail: every night would install.", {}},
      {"an owner kept through a group this user is in besides its own",
       [](const Board& board) {
         GiveTo(board, 4200);
         // An owner may give a file to any group it is a member of, so user 4200 can keep group
         // 4300 without being root. The chown has to follow GiveTo, which would otherwise set the
         // group again.
         EXPECT_EQ(::chown(board.Path("BBS/MORLAVEN").c_str(), 4200, 4300), 0);
         return std::vector<std::string>{"setpriv", "--reuid=4200", "--regid=4200",
                                         "--groups=4300"};
       },
       0, "the run's check passes", {}, "0 of 7 nights would fail: every night would install.", {}},
      {"a day file this user cannot read",
       [](const Board& board) {
         GiveTo(board, 4200);
         // Owned by 4100 with mode 0600, the file shuts out user 4200, yet its directory can still
         // be searched: the row keeps the size 9 though the file is unreadable.
         EXPECT_EQ(::chown(board.Path("BBS/DAYS/SATG").c_str(), 4100, 4100), 0);
         fs::permissions(board.Path("BBS/DAYS/SATG"), fs::perms(0600));
         return AsUser(4200);
       },
       1, "the run's check passes", {{7, "unreadable (75)"}}, "1 of 7 nights would fail.",
       {"    C:\\BBS\\DAYS\\SATG.     9  unreadable (75)  @/BBS/DAYS/SATG, permission denied for user 4200"}},
      {"day files larger than the room beside the welcome file",
       [](const Board& board) {
         // 64 KiB hold the 9 bytes of SUNG but none of the files of 300000 bytes.
         return LargerThanTheRoomOn(board, "mount -t tmpfs -o size=64k none @disk");
       },
       1, "the run's check passes",
       {{2, "no room (61)"}, {3, "no room (61)"}, {4, "no room (61)"}, {5, "no room (61)"},
        {6, "no room (61)"}, {7, "no room (61)"}},
       "6 of 7 nights would fail.", {}},
      {"room left only in the root reserve, checked as a user",
       [](const Board& board) {
         // An ext4 file system with half its blocks reserved for root, filled
         // by the user: f_bfree counts megabytes, f_bavail none.
         return LargerThanTheRoomOn(
             board, "truncate -s 8M @disk.img && mkfs.ext4 -q -m 50 @disk.img && mount -o loop @disk.img @disk",
             "setpriv --reuid=4200 --regid=4200 --clear-groups dd if=/dev/zero of=@disk/BBS/fill bs=4k 2>/dev/null; ");
       },
       1, "the run's check passes",
       {{2, "no room (61)"}, {3, "no room (61)"}, {4, "no room (61)"}, {5, "no room (61)"},
        {6, "no room (61)"}, {7, "no room (61)"}},
       "6 of 7 nights would fail.", {}},
  };
  // clang-format on
  for (const NightCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks run as users other than the board's maker, who must be able to reach its
    // directories.
    Board board(Reach::kOtherUsers);
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "0");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    for (const std::string& day : kWeek)
      board.Write("BBS/DAYS/" + day, kScreen);
    // Runs after the sound board is complete, so that a case only has to overwrite what it wants
    // broken.
    const std::vector<std::string> wrapper = c.make(board);
    const std::map<std::string, std::string> env = {
        {"MORLAVEN_DRIVES",
         "C=" + board.root().string() + ";D=" + board.Path("disk").string()}};
    const std::map<std::string, std::string> plain = {
        {"MORLAVEN_DRIVES", "C=" + board.root().string()}};
    // Drive D is named only where a case made the disk; the sudo commands expected in the report
    // quote the variable as 'C=@' alone.
    const auto& drives = board.Exists("disk") ? env : plain;
    // Taken after the case's own changes, so any difference at the end comes from the two checks.
    const auto before = TreeOf(board.Path("BBS"));

    const Result text =
        board.Run({"--check", kConfig}, kThursday, drives, wrapper);
    EXPECT_EQ(text.status, c.status) << text.output << text.errors;
    EXPECT_EQ(text.errors, "");
    const std::string report = text.output;
    EXPECT_NE(report.find("): " + c.welcome + "\n"), std::string::npos)
        << report;
    // The line ends on both sides make this a match of the whole line: "1 of 7 nights would fail."
    // cannot pass as part of a longer one.
    EXPECT_NE(report.find("\n" + c.count + "\n"), std::string::npos) << report;
    for (const std::string& line : c.lines) {
      EXPECT_NE(report.find(ErrorLine(line, board.root())), std::string::npos)
          << line << "\n"
          << report;
    }
    for (const std::string& unwanted : c.absent) {
      EXPECT_EQ(report.find(unwanted), std::string::npos) << unwanted << "\n"
                                                          << report;
    }
    std::vector<std::string> states(7, "ready");
    // Nights count from 1 and the vector from 0: {7, "unreadable (75)"} sets states[6], and the
    // others stay "ready".
    for (const auto& [night, state] : c.states)
      states[static_cast<std::size_t>(night - 1)] = state;
    EXPECT_EQ(TableStates(report, 7), states) << report;
    if (!c.states.empty() &&
        c.states.begin()->second == std::string("no room (61)")) {
      EXPECT_NE(report.find("No room: "), std::string::npos) << report;
    }

    // The same facts as JSON, with the same status.
    const Result json =
        board.Run({"--check", "--json", kConfig}, kThursday, drives, wrapper);
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(json.errors, "");
    const test::Json document = test::ParseJson(json.output);
    EXPECT_EQ(document["status"].number, c.status);
    // The text's note on root must open the report, and the JSON flag must be set in exactly those
    // cases.
    EXPECT_EQ(document["checkedAsRoot"].boolean,
              report.rfind("Checked as root", 0) == 0);
    const test::Json& nights = document["nights"];
    ASSERT_EQ(nights.array.size(), 7u);
    int failing = 0;
    for (std::size_t i = 0; i < 7; ++i) {
      const test::Json& night = nights[i];
      std::string state = night["state"].string;
      if (night["code"].number != 0) {
        // Puts the text's form together again from the two JSON fields: "no room" and 61 give "no
        // room (61)", while a code of 0 leaves "ready" bare.
        state += " (" + std::to_string(night["code"].number) + ")";
        ++failing;
      }
      EXPECT_EQ(state, states[i]) << i;
      // A size wherever there is a file, 0 for an empty one.
      EXPECT_EQ(night["size"].kind == test::Json::Kind::kNull,
                states[i].rfind("missing", 0) == 0)
          << i;
      if (states[i].rfind("empty", 0) == 0) {
        EXPECT_EQ(night["size"].number, 0) << i;
      }
      EXPECT_EQ(night["today"].boolean, i == 4);
    }
    const test::Json& welcome = document["welcomeFile"];
    // A welcome file that cannot be replaced fails every night, even though each night's own state
    // still says "ready".
    if (welcome["code"].number != 0) failing = 7;
    EXPECT_EQ(document["failing"].number, failing);
    // A state other than "ready" has to occur in the text's line, as "not writable" does in "the
    // run's check fails: not writable (75)".
    EXPECT_NE(c.welcome.find(welcome["state"].string == "ready"
                                 ? "the run's check passes"
                                 : welcome["state"].string),
              std::string::npos)
        << welcome["state"].string;
    EXPECT_EQ(TreeOf(board.Path("BBS")), before);
  }
}

TEST(CheckNight, DayOfMonthModeNamesTheNextNightThatWouldFail) {
  // 31G is missing: the next failing night is the next 31st of a month,
  // tonight included (none in February).
  struct Case {
    const char* date;
    const char* next;
  };
  const Case cases[] = {{"2026-12-24", "Thursday 2026-12-31"},
                        {"2027-02-10", "Wednesday 2027-03-31"},
                        {"2027-03-31", "Wednesday 2027-03-31"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    Board board;
    board.WriteConfig("C:\\BBS", "C:\\BBS\\DAYS", "1");
    board.Write("BBS/MORLAVEN", kOldWelcome);
    // Days 1 to 30 have their files, which leaves 31G as the single failing night of the 31.
    for (int day = 1; day <= 30; ++day) {
      board.Write("BBS/DAYS/" + std::to_string(day) + "G", kScreen);
    }
    const Result text = board.Run({"--check", kConfig}, c.date);
    EXPECT_EQ(text.status, 1) << text.output;
    // Searched for as one text, so the line with the date must stand directly above the count.
    EXPECT_NE(text.output.find(
                  "The next night that would fail: " + std::string(c.next) +
                  ".\n1 of 31 nights would fail.\n"),
              std::string::npos)
        << text.output;
    const Result json = board.Run({"--check", "--json", kConfig}, c.date);
    const test::Json document = test::ParseJson(json.output);
    // The JSON gives the bare date: "Thursday 2026-12-31" is cut after its blank to "2026-12-31".
    EXPECT_EQ(document["nextFailingNight"].string,
              std::string(c.next).substr(std::string(c.next).find(' ') + 1));
    EXPECT_EQ(document["nights"][30]["state"].string, "missing");
  }
}

TEST(CheckNight, JsonOfAConfigurationThatFails) {
  Board board;
  const Result json =
      board.Run({"--check", "--json", "C:\\NONE.CFG"}, kThursday);
  EXPECT_EQ(json.status, 53);
  const test::Json document = test::ParseJson(json.output);
  EXPECT_EQ(document["status"].number, 53);
  // A failed configuration still yields a document on standard output; its failure text is the
  // line on standard error without the line end.
  EXPECT_EQ(document["configuration"]["failure"].string + "\n", json.errors);
}

// The fields of a JSON document, read by a strict parser: the document's
// bytes decoded as UTF-8 with no error allowed, then parsed; each field is
// printed on a line of its own (as UTF-8). Empty when either fails.
std::string StrictlyRead(const Board& board, const std::string& document,
                         const std::string& fields) {
  board.Write("document.json", document);
  // `fields` is pasted into a Python tuple, so it must hold two or more expressions separated by
  // commas: a single one would be a plain string in parentheses, printed character by character.
  board.Write("strict.py",
              "import json, sys\n"
              "d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', "
              "'strict'))\n"
              "for f in (" +
                  fields +
                  "):\n"
                  "    sys.stdout.buffer.write((f + '\\n').encode('utf-8'))\n");
  const std::string command = "python3 " + board.Path("strict.py").string() +
                              " " + board.Path("document.json").string() +
                              " 2>&1";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      out.append(chunk, n);
    }
    // The exit status is known only after all output has been read. The prefix keeps a failed
    // parse from matching an expected text, and Python's error, joined in by 2>&1, then shows in
    // the test's message.
    if (::pclose(pipe) != 0) return "failed: " + out;
  }
  return out;
}

TEST(CheckNight, JsonIsUtf8WhateverTheNamesHold) {
  if (!test::ToolPresent("python3")) GTEST_SKIP() << "python3 is missing";
  // Host names of bytes 80h-FFh that are no UTF-8 (82h E9h), a name that
  // is (C3h A9h, an e with acute), and a drive directory whose name holds
  // ESC, CSI and a line end.
  Board board;
  const std::string drive = "c\x1b[2J\x9b\nx";
  fs::create_directories(board.Path(drive + "/BBS/DAYS\x82\xE9"));
  fs::create_directories(board.Path(drive + "/BBS/CAF\xC3\xA9"));
  // Written byte by byte, as the names must reach the program undecoded; each line ends in CR LF,
  // which the configuration needs.
  board.Write(drive + "/BBS/MORLAVEN.CFG",
              "C:\\BBS\\CAF\xC3\xA9\r\nC:\\BBS\\DAYS\x82\xE9\r\n0\r\n");
  board.Write(drive + "/BBS/CAF\xC3\xA9/MORLAVEN", kOldWelcome);
  board.Write(drive + "/BBS/DAYS\x82\xE9/THUG", kScreen);
  const Result json =
      board.Run({"--check", "--json", kConfig}, kThursday,
                {{"MORLAVEN_DRIVES", "C=" + board.Path(drive).string()}});
  // Only THUG exists, so the other six nights are missing and the check fails, while the document
  // must still be complete.
  EXPECT_EQ(json.status, 1) << json.errors;
  const std::string root = board.root().string() + "/c<1B>[2J<9B><LF>x/BBS/";
  // The same bytes come out in two ways. DOS names are read as code page 437, one character a
  // byte: 82h E9h is "éΘ" and C3h A9h is "├⌐". Host names keep valid UTF-8, so C3h A9h stays "é",
  // and show any other byte as "<82>" or a control as "<1B>" or "<LF>".
  EXPECT_EQ(StrictlyRead(board, json.output,
                         "d['configuration']['welcomeDir'], "
                         "d['configuration']['dayFileDir'], "
                         "d['welcomeFile']['name'], d['welcomeFile']['host'], "
                         "d['nights'][4]['name'], d['nights'][4]['host'], "
                         "d['nights'][4]['state']"),
            "C:\\BBS\\CAF├⌐\n"
            "C:\\BBS\\DAYSéΘ\n"
            "C:\\BBS\\CAF├⌐\\MORLAVEN.\n" +
                root + "CAFé/MORLAVEN\n" + "C:\\BBS\\DAYSéΘ\\THUG.\n" + root +
                "DAYS<82><E9>/THUG\n" + "ready\n");
}

}  // namespace
}  // namespace morlaven::e2e
