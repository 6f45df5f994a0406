// The real program on the terminals a sysop has: a C locale (still UTF-8
// glyphs), a code page 437 terminal (raw bytes), a terminal smaller than
// the screen (a notice on its last row, gone after a resize), and the line a
// failing run writes on standard error when that is the same terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/realrun_support.h"
#include "tests/support/pty_presenter.h"

namespace morlaven::realrun {
namespace {

using namespace std::chrono_literals;

// A weekday board of its own below `scratch`, and the program started on it
// in a tmux session; `setup` runs in the session's shell first.
struct BoardRun {
  std::string session;
  fs::path board;
  fs::path dump;
};

BoardRun StartOnBoard(Tmux& tmux, const fs::path& scratch,
                      const std::string& session, int64_t daySize,
                      const std::string& setup, int columns = 80, int rows = 25,
                      const std::string& after = "") {
  BoardRun run{session, scratch / session, scratch / (session + ".dump")};
  MakeWeekdayBoard(run.board, daySize, "yesterday\r\n");
  std::ostringstream script;
  script << "export MORLAVEN_DRIVES='C=" << run.board.string()
         << "' MORLAVEN_SCREEN_DUMP='" << run.dump.string() << "'\n"
         << setup << "\n"
         << "cd '" << run.board.string() << "'\n"
         << "'" << Binary() << "' '" << kWeekdayConfig << "'\n"
         << "echo \"rc:$?\"\n"
         << after << "sleep 60\n";
  tmux.Start(session, script.str(), scratch, columns, rows);
  return run;
}

// The first pause snapshot, once it is there whole.
bool PauseTaken(const BoardRun& run, e2e::Snapshot& pause) {
  const std::vector<e2e::Snapshot> all =
      e2e::ParseSnapshots(ReadFile(run.dump));
  if (all.empty() || all[0].kind != "pause" || all[0].attrs.size() != 25 ||
      all[0].attrs[24].size() != 160) {
    return false;
  }
  pause = all[0];
  return true;
}

// Row `row` (from 0) of a capture as its glyphs, `count` of them.
std::string Row(const std::vector<std::vector<Cell>>& cells, size_t row,
                size_t count) {
  std::string out;
  for (size_t c = 0; c < count; ++c) {
    out +=
        row < cells.size() && c < cells[row].size() ? cells[row][c].glyph : "?";
  }
  return out;
}

// The snapshot's row `row` (from 0), its first `count` glyphs.
std::string SnapshotRow(const e2e::Snapshot& pause, size_t row, size_t count) {
  const std::vector<std::string> glyphs = e2e::Glyphs(pause.glyphs[row]);
  std::string out;
  for (size_t c = 0; c < count && c < glyphs.size(); ++c) out += glyphs[c];
  return out;
}

// Captures until the pane shows `rows` rows of the snapshot, so a frame
// still on its way is waited for.
bool ShowsSnapshot(const Tmux& tmux, const std::string& session,
                   const e2e::Snapshot& pause, size_t rows, size_t columns,
                   std::string& last) {
  return WaitFor(
      [&] {
        const auto cells = ParseCapture(tmux.Capture(session, true));
        last.clear();
        bool same = true;
        for (size_t r = 0; r < rows; ++r) {
          const std::string shown = Row(cells, r, columns);
          last += shown + "\n";
          same = same && shown == SnapshotRow(pause, r, columns);
        }
        return same;
      },
      3s, 50ms);
}

// The cells of the first `rows` rows of a capture that differ from the
// snapshot in glyph, background, or the foreground of a glyph that is not a
// blank (an erased blank has none).
int CellsDiffering(const std::string& capture, const e2e::Snapshot& pause,
                   size_t rows) {
  const auto cells = ParseCapture(capture);
  int wrong = 0;
  for (size_t r = 0; r < rows; ++r) {
    const std::vector<std::string> glyphs = e2e::Glyphs(pause.glyphs[r]);
    for (size_t c = 0; c < 80; ++c) {
      const int attr = std::stoi(pause.attrs[r].substr(c * 2, 2), nullptr, 16);
      const bool same =
          r < cells.size() && c < cells[r].size() &&
          cells[r][c].glyph == glyphs[c] &&
          (glyphs[c] == " " || cells[r][c].fg == AnsiOfPc(attr & 0x0F)) &&
          cells[r][c].bg == AnsiOfPc((attr >> 4) & 7);
      wrong += same ? 0 : 1;
    }
  }
  return wrong;
}

TEST(Terminals, ThePictureIsRightWhateverAnEarlierProgramLeft) {
  // States a crashed full-screen program or a profile leaves: a scrolling
  // region, with origin mode, no tab stops, tab stops every four columns,
  // insert mode. The pause shows the snapshot cell for cell, and a probe
  // printed after the run reads as on a fresh terminal.
  if (!ToolPresent("tmux") || !ToolPresent("tabs")) {
    GTEST_SKIP() << "tmux or tabs is not installed";
  }
  struct Case {
    const char* session;
    const char* state;
  };
  const Case cases[] = {
      {"plain", ":"},
      {"region", "printf '\\033[5;20r'"},
      {"origin", "printf '\\033[5;20r\\033[?6h'"},
      {"notabs", "printf '\\033[3g'"},
      {"tabs4", "tabs -4"},
      {"insert", "printf '\\033[4h'"},
  };
  // Tabs, a line written over from its start, a line past the bottom, and
  // a position from the top.
  const std::string probe =
      "printf '\\033[H\\033[2J'; seq 1 30; printf 'A\\tB\\tC\\txyz\\rQ\\n'; "
      "printf '\\033[2;1HTOP\\033[30;1H'; echo probe-end\n";
  ScratchDir dir("terminals-left-states");
  Tmux tmux;
  tmux.Start("fresh", probe + "sleep 60\n", dir.path());
  std::vector<BoardRun> runs;
  for (const Case& c : cases) {
    runs.push_back(StartOnBoard(tmux, dir.path(), c.session, 2000, c.state, 80,
                                25, probe));
  }
  ASSERT_TRUE(tmux.WaitForText("fresh", "probe-end", 10s));
  const std::string fresh = tmux.Capture("fresh", true);
  // Every run pauses at once: all are compared while they pause.
  std::vector<e2e::Snapshot> pauses(runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    ASSERT_TRUE(WaitFor([&] { return PauseTaken(runs[k], pauses[k]); }, 15s))
        << tmux.Capture(runs[k].session, false);
  }
  std::vector<int> wrong(runs.size(), -1);
  WaitFor(
      [&] {
        bool all = true;
        for (size_t k = 0; k < runs.size(); ++k) {
          if (wrong[k] == 0) continue;
          wrong[k] = CellsDiffering(tmux.Capture(runs[k].session, true),
                                    pauses[k], 25);
          all = all && wrong[k] == 0;
        }
        return all;
      },
      3s, 100ms);
  for (size_t k = 0; k < runs.size(); ++k) {
    EXPECT_EQ(wrong[k], 0) << runs[k].session
                           << ": cells not as the pause snapshot";
  }
  for (const BoardRun& run : runs) {
    SCOPED_TRACE(run.session);
    EXPECT_TRUE(tmux.WaitForText(run.session, "probe-end", 20s))
        << tmux.Capture(run.session, false);
    EXPECT_EQ(tmux.Capture(run.session, true), fresh);
  }
}

TEST(Terminals, CLocaleShowsFramesShadesAndTheProgressBar) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir("terminals-c-locale");
  Tmux tmux;
  const std::string cLocale = "export LANG=C LC_ALL=C";
  // A completed run's pause, and the error report of a disk that fills up
  // mid-copy (a file-size limit of 100 KiB on a 200,000-byte day file;
  // SIGXFSZ ignored, so the limit is a full disk).
  // The completed run also has a MORLAVEN_CHARSET it does not know: said
  // once, after the terminal is given back, the default kept.
  const BoardRun done = StartOnBoard(tmux, dir.path(), "done", 2000,
                                     cLocale + " MORLAVEN_CHARSET=latin1");
  const BoardRun full = StartOnBoard(tmux, dir.path(), "full", 200000,
                                     cLocale + "\ntrap '' XFSZ\nulimit -f 100");
  for (const BoardRun* run : {&done, &full}) {
    SCOPED_TRACE(run->session);
    e2e::Snapshot pause;
    ASSERT_TRUE(WaitFor([&] { return PauseTaken(*run, pause); }, 15s))
        << tmux.Capture(run->session, false);
    std::string shown;
    EXPECT_TRUE(ShowsSnapshot(tmux, run->session, pause, 25, 80, shown))
        << "the pane shows\n"
        << shown;
    // What vanished with raw bytes in a C locale: shades, frames, the bar.
    EXPECT_NE(shown.find("▒▒▒▒▒▒▒▒"), std::string::npos) << shown;
    EXPECT_NE(shown.find("╔═════"), std::string::npos) << shown;
    EXPECT_NE(shown.find("═════╝"), std::string::npos) << shown;
    if (run == &full) {
      EXPECT_NE(shown.find("the destination disk is full"), std::string::npos)
          << shown;
      EXPECT_NE(shown.find("██████████■■■"), std::string::npos) << shown;
    }
  }
  EXPECT_TRUE(tmux.WaitForText(done.session, "rc:0", 15s));
  const std::string after = tmux.Capture(done.session, false);
  const std::string said =
      "morlaven: MORLAVEN_CHARSET: \"latin1\" is not cp437 or utf-8; using "
      "UTF-8";
  const size_t at = after.find(said);
  ASSERT_NE(at, std::string::npos) << after;
  EXPECT_EQ(after.find("MORLAVEN_CHARSET", at + said.size()), std::string::npos)
      << after;
  EXPECT_NE(after.find("rc:0", at), std::string::npos) << after;
  EXPECT_TRUE(tmux.WaitForText(full.session, "rc:61", 15s));
}

TEST(Terminals, SmallTerminalShowsANoticeUntilItIsLargeEnough) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir("terminals-small");
  Tmux tmux;
  const BoardRun run =
      StartOnBoard(tmux, dir.path(), "small", 2000, "", 40, 12);
  e2e::Snapshot pause;
  ASSERT_TRUE(WaitFor([&] { return PauseTaken(run, pause); }, 15s))
      << tmux.Capture(run.session, false);
  // The top-left 40 x 11 cells of the screen, the notice below them in
  // reverse video, whole, with the terminal's size.
  std::string shown;
  EXPECT_TRUE(ShowsSnapshot(tmux, run.session, pause, 11, 40, shown))
      << "the pane shows\n"
      << shown;
  const std::string capture = tmux.Capture(run.session, true);
  const auto cells = ParseCapture(capture);
  EXPECT_EQ(Row(cells, 11, 27), "80x25 needed, this is 40x12") << capture;
  const size_t notice = capture.find("80x25 needed");
  ASSERT_NE(notice, std::string::npos) << capture;
  const size_t lastLine = capture.rfind('\n', notice);
  EXPECT_NE(capture.substr(lastLine, notice - lastLine).find("\x1b[7m"),
            std::string::npos)
      << "not in reverse video: " << capture;

  // Made large enough during the pause: the whole screen, no notice.
  tmux.Resize(run.session, 80, 25);
  EXPECT_TRUE(ShowsSnapshot(tmux, run.session, pause, 25, 80, shown))
      << "the pane shows\n"
      << shown;
  EXPECT_EQ(tmux.Capture(run.session, false).find("80x25 needed"),
            std::string::npos);
  // The notice was the presenter's: the snapshot never held it.
  EXPECT_EQ(ReadFile(run.dump).find("80x25 needed"), std::string::npos);
  EXPECT_TRUE(tmux.WaitForText(run.session, "rc:0", 15s));
}

TEST(Terminals, GlyphBytesAsTheCharsetAndLocaleAsk) {
  struct Case {
    std::vector<std::string> env;
    bool raw;
  };
  const Case cases[] = {
      {{"MORLAVEN_CHARSET=cp437", "LANG=C.UTF-8"}, true},
      {{"LANG=en_US.IBM437"}, true},
      {{"LANG=C", "LC_ALL=C"}, false},
      {{"MORLAVEN_CHARSET=utf-8", "LC_ALL=en_US.CP437"}, false},
  };
  ScratchDir dir("terminals-bytes");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path board = dir.path() / ("board" + std::to_string(++n));
    const fs::path dump = dir.path() / ("run" + std::to_string(n) + ".dump");
    MakeWeekdayBoard(board, 2000, "yesterday\r\n");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                    "TZ=UTC",
                                    "MORLAVEN_DRIVES=C=" + board.string(),
                                    "MORLAVEN_SCREEN_DUMP=" + dump.string()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string name;
    for (const std::string& e : c.env) name += e + " ";
    SCOPED_TRACE(name);
    const PtyRun run = RunOnPty({kWeekdayConfig}, env, board, dump);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "wait status " << run.status;
    // The backdrop's shade (B1h) and the title panel's top-left corner and
    // line (C9h, CDh), as code page 437 bytes or as UTF-8.
    const std::string rawShade = "\xB1\xB1\xB1\xB1";
    const std::string rawFrame = "\xC9\xCD\xCD\xCD";
    EXPECT_EQ(run.bytes.find(rawShade) != std::string::npos, c.raw);
    EXPECT_EQ(run.bytes.find(rawFrame) != std::string::npos, c.raw);
    EXPECT_EQ(run.bytes.find("▒▒▒▒") != std::string::npos, !c.raw);
    EXPECT_EQ(run.bytes.find("╔═══") != std::string::npos, !c.raw);
  }
}

TEST(Terminals, InsideGnuScreenThePictureKeepsItsColours) {
  // COLORTERM=truecolor inherited from the terminal outside (tmux here, as
  // a 24-bit terminal would export it): screen drops 24-bit colours, so the
  // run must send the indexed ones.
  if (!ToolPresent("tmux") || !ToolPresent("screen")) {
    GTEST_SKIP() << "tmux or GNU screen is not installed";
  }
  ScratchDir dir("terminals-screen");
  // The screen session outlives the tmux server that shows it: ended on
  // every path, a failed assertion included.
  const std::string name = "morlaven-colours-" + std::to_string(::getpid());
  struct EndSession {
    std::string name;
    ~EndSession() { RunCommand({"screen", "-S", name, "-X", "quit"}); }
  } endSession{name};
  Tmux tmux;
  BoardRun run{"screen", dir.path() / "screen", dir.path() / "screen.dump"};
  MakeWeekdayBoard(run.board, 2000, "yesterday\r\n");
  std::ostringstream script;
  script << "export MORLAVEN_DRIVES='C=" << run.board.string()
         << "' MORLAVEN_SCREEN_DUMP='" << run.dump.string()
         << "' COLORTERM=truecolor\n"
         << "cd '" << run.board.string() << "'\n"
         << "screen -S " << name << " '" << Binary() << "' '" << kWeekdayConfig
         << "'\n"
         << "sleep 60\n";
  tmux.Start(run.session, script.str(), dir.path(), 80, 26);
  e2e::Snapshot pause;
  ASSERT_TRUE(WaitFor([&] { return PauseTaken(run, pause); }, 15s))
      << tmux.Capture(run.session, false);
  int wrong = 0;
  std::string capture;
  // Frames may still be on their way: captured until the colours hold.
  WaitFor(
      [&] {
        capture = tmux.Capture(run.session, true);
        const auto cells = ParseCapture(capture);
        wrong = 0;
        for (size_t r = 0; r < 24; ++r) {
          for (size_t c = 0; c < 80; ++c) {
            const int attr =
                std::stoi(pause.attrs[r].substr(c * 2, 2), nullptr, 16);
            const bool same = r < cells.size() && c < cells[r].size() &&
                              cells[r][c].fg == AnsiOfPc(attr & 0x0F) &&
                              cells[r][c].bg == AnsiOfPc((attr >> 4) & 7);
            wrong += same ? 0 : 1;
          }
        }
        return wrong == 0;
      },
      3s, 100ms);
  EXPECT_EQ(wrong, 0) << "cells of rows 1-24 not in the snapshot's colours\n"
                      << capture;
}

TEST(Terminals, AFailingRunsLineStartsAtColumnOneBelowThePicture) {
  // No day files: the copy fails with 53 in the error report, which leaves
  // the console cursor at row 18, column 49 of a blank screen.
  ScratchDir dir("terminals-error-line");
  const fs::path board = dir.path() / "board";
  const fs::path dump = dir.path() / "run.dump";
  MakeWeekdayBoard(board, 2000, "yesterday\r\n");
  for (const fs::path& day : fs::directory_iterator(board / "BBS" / "DAYS")) {
    fs::remove(day);
  }
  const PtyRun run =
      RunOnPty({kWeekdayConfig},
               {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                "TZ=UTC", "MORLAVEN_DRIVES=C=" + board.string(),
                "MORLAVEN_SCREEN_DUMP=" + dump.string()},
               board, dump);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 53)
      << "wait status " << run.status;
  const std::vector<e2e::Snapshot> snapshots =
      e2e::ParseSnapshots(ReadFile(dump));
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back().cursorRow, 18);
  EXPECT_EQ(snapshots.back().cursorColumn, 49);
  // What the terminal shows once everything is in: the line on a row of its
  // own at column 1, below the 25 rows of the picture (two rows scrolled:
  // the fresh line and the line's own end).
  platform::pty_test::Screen screen;
  screen.Feed(run.bytes, true);
  const std::string line = "morlaven: File not found (53): C:\\BBS\\DAYS\\";
  int found = -1;
  for (int row = 0; row < 25 && found < 0; ++row) {
    std::string text;
    for (int column = 0; column < 80; ++column) {
      text += static_cast<char>(screen.Char(row, column));
    }
    const size_t at = text.find("morlaven:");
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, 0u) << "row " << row + 1 << ": " << text;
    EXPECT_EQ(text.substr(0, line.size()), line);
    found = row;
  }
  EXPECT_EQ(found, 23) << run.bytes;
}

// The parameters of the longest SGR sequence in `bytes`.
size_t LongestSgr(const std::string& bytes) {
  size_t longest = 0;
  for (size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 2)) {
    const size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    const std::string parameters = bytes.substr(at + 2, end - at - 2);
    longest = std::max<size_t>(
        longest, 1 + static_cast<size_t>(std::count(parameters.begin(),
                                                    parameters.end(), ';')));
  }
  return longest;
}

TEST(Terminals, NoSgrHoldsMoreParametersThanEveryEmulatorReads) {
  // The demo's runs (weekday and day-of-month screens) in every colour
  // mode, NO_COLOR's included: no SGR of more than six parameters (some
  // emulators drop one of eleven), whatever the attributes change; a fresh
  // 24-bit SGR is two.
  struct Case {
    const char* config;
    std::vector<std::string> env;
    size_t longest;  // parameters of the longest SGR
  };
  const Case cases[] = {
      {"C:\\BBS\\WEEKDAY.CFG", {}, 3},
      {"C:\\BBS\\WEEKDAY.CFG", {"COLORTERM=truecolor"}, 6},
      {"C:\\BBS\\MONTH.CFG", {}, 3},
      {"C:\\BBS\\MONTH.CFG", {"COLORTERM=truecolor"}, 6},
      {"C:\\BBS\\WEEKDAY.CFG", {"NO_COLOR=1", "COLORTERM=truecolor"}, 2},
      {"C:\\BBS\\MONTH.CFG", {"NO_COLOR=1"}, 2},
  };
  ScratchDir dir("terminals-sgr");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path board = dir.path() / ("board" + std::to_string(++n));
    const fs::path dump = dir.path() / ("run" + std::to_string(n) + ".dump");
    fs::copy(fs::path(MORLAVEN_SOURCE_DIR) / "demo" / "board", board,
             fs::copy_options::recursive);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "TERM=xterm-256color",
                                    "LANG=C.UTF-8",
                                    "TZ=UTC",
                                    "MORLAVEN_DRIVES=C=" + board.string(),
                                    "MORLAVEN_SCREEN_DUMP=" + dump.string()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string mode = c.env.empty() ? "indexed" : "";
    for (const std::string& e : c.env) mode += e + " ";
    SCOPED_TRACE(std::string(c.config) + " " + mode);
    const PtyRun run = RunOnPty({c.config}, env, board, dump);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "wait status " << run.status;
    EXPECT_EQ(LongestSgr(run.bytes), c.longest);
    std::cout << c.config << " " << mode << ": longest SGR "
              << LongestSgr(run.bytes) << " parameters, " << run.bytes.size()
              << " bytes\n";
  }
}

TEST(Terminals, NoColorDrawsTheSameCellsInMonochromeAttributes) {
  // NO_COLOR set and not empty: no colour in any SGR, the monochrome
  // display's attributes instead; the snapshots are those of a colour run.
  // Set but empty, it is unset.
  ScratchDir dir("terminals-no-color");
  std::vector<std::string> dumps;
  std::vector<std::string> bytes;
  int n = 0;
  for (const char* noColor : {"", "NO_COLOR=1", "NO_COLOR="}) {
    const fs::path board = dir.path() / ("board" + std::to_string(++n));
    const fs::path dump = dir.path() / ("run" + std::to_string(n) + ".dump");
    MakeWeekdayBoard(board, 2000, "yesterday\r\n");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "TERM=xterm-256color",
                                    "LANG=C.UTF-8",
                                    "TZ=UTC",
                                    "COLORTERM=truecolor",
                                    "MORLAVEN_DRIVES=C=" + board.string(),
                                    "MORLAVEN_SCREEN_DUMP=" + dump.string()};
    if (*noColor != '\0') env.push_back(noColor);
    const PtyRun run = RunOnPty({kWeekdayConfig}, env, board, dump);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << noColor << ": wait status " << run.status;
    dumps.push_back(ReadFile(dump));
    bytes.push_back(run.bytes);
  }
  EXPECT_EQ(dumps[1], dumps[0]);
  EXPECT_NE(bytes[2].find("\x1b[0;38;2;"), std::string::npos)
      << "NO_COLOR= is unset: the colours stay";
  // Every SGR parameter of the monochrome run: 0, 1 (bright), 4
  // (underline), 5 (blink), 7 (reverse); the screens are bright somewhere.
  std::set<int> parameters;
  const std::string& mono = bytes[1];
  for (size_t at = mono.find("\x1b["); at != std::string::npos;
       at = mono.find("\x1b[", at + 2)) {
    const size_t end = mono.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || mono[end] != 'm') continue;
    std::stringstream list(mono.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(list, p, ';');) {
      parameters.insert(p.empty() ? 0 : std::stoi(p));
    }
  }
  for (const int p : parameters) {
    EXPECT_TRUE(p == 0 || p == 1 || p == 4 || p == 5 || p == 7)
        << "SGR parameter " << p;
  }
  EXPECT_EQ(parameters.count(1), 1u) << "no bright cell";
}

}  // namespace
}  // namespace morlaven::realrun
