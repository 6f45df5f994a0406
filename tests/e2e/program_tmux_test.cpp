// The real program on a real terminal (tmux, 80 x 25, UTF-8): the screen
// of the final pause as a user sees it, the pause's length, a key that
// ends it and stays queued for the shell, and the shell usable afterwards.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/realrun_support.h"

namespace morlaven::realrun {
namespace {

using namespace std::chrono_literals;

double WallSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

// A run in a tmux session on its own copy of the demo board.
struct DemoRun {
  std::string session;
  fs::path board;
  fs::path dump;
  fs::path trace;
  fs::path stty;
};

// Starts the program, traced for the pause's timing when `traced`; the
// session's shell then prints "rc:" and the status and runs `after`.
DemoRun StartDemo(Tmux& tmux, const fs::path& scratch,
                  const std::string& session, bool traced,
                  const std::string& after) {
  DemoRun run{session, scratch / session, scratch / (session + ".dump"),
              scratch / (session + ".strace"), scratch / (session + ".stty")};
  fs::copy(fs::path(MORLAVEN_SOURCE_DIR) / "demo" / "board", run.board,
           fs::copy_options::recursive);
  // LeakSanitizer cannot run under ptrace: a sanitizer build traced here
  // checks everything else.
  const std::string tracer =
      "ASAN_OPTIONS=detect_leaks=0 strace -ttt -T -y -e trace=write,poll -o '" +
      run.trace.string() + "' ";
  std::ostringstream script;
  script << "export MORLAVEN_DRIVES='C=" << run.board.string()
         << "' MORLAVEN_SCREEN_DUMP='" << run.dump.string() << "'\n"
         << "cd '" << run.board.string() << "'\n"
         << (traced ? tracer : "") << "'" << Binary() << "' '" << kWeekdayConfig
         << "'\n"
         << "echo \"rc:$?\"\n"
         << after << "sleep 60\n";
  tmux.Start(session, script.str(), scratch);
  return run;
}

// The pause snapshot is there whole: 25 rows of 80 attributes.
bool PauseSnapshotTaken(const DemoRun& run) {
  const std::vector<e2e::Snapshot> all =
      e2e::ParseSnapshots(ReadFile(run.dump));
  return !all.empty() && all[0].kind == "pause" && all[0].attrs.size() == 25 &&
         all[0].attrs[24].size() == 160;
}

// The capture's cell at (row, column), counted from 1.
const Cell& At(const std::vector<std::vector<Cell>>& cells, int row,
               int column) {
  static const Cell kMissing{"?", -9, -9, false};
  const auto r = static_cast<size_t>(row - 1);
  const auto c = static_cast<size_t>(column - 1);
  if (r >= cells.size() || c >= cells[r].size()) return kMissing;
  return cells[r][c];
}

std::string Text(const std::vector<std::vector<Cell>>& cells, int row,
                 int column, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += At(cells, row, column + i).glyph;
  return out;
}

std::string Describe(const Cell& cell) {
  std::ostringstream out;
  out << "[" << cell.glyph << " fg " << cell.fg << " bg " << cell.bg
      << (cell.blink ? " blink" : "") << "]";
  return out.str();
}

TEST(RealTerminal, PauseScreenPauseLengthAndTheShellAfterwards) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  const bool traced = ToolPresent("strace");
  ScratchDir dir("program-tmux");
  Tmux tmux;
  // Three runs at once: the median of their pauses.
  std::vector<DemoRun> runs;
  for (int n = 0; n < 3; ++n) {
    const std::string session = "run" + std::to_string(n);
    const fs::path stty = dir.path() / (session + ".stty");
    runs.push_back(StartDemo(tmux, dir.path(), session, traced,
                             "stty -a >'" + stty.string() +
                                 "'\nread -r line\necho \"line:[$line]\"\n"));
  }
  for (const DemoRun& run : runs) {
    ASSERT_TRUE(WaitFor([&] { return PauseSnapshotTaken(run); }, 15s))
        << tmux.Capture(run.session, false);
  }
  // The pause's first frame is sent right after its snapshot.
  std::this_thread::sleep_for(300ms);
  const DemoRun& first = runs[0];
  const std::string coloured = tmux.Capture(first.session, true);
  const auto cells = ParseCapture(coloured);
  const e2e::Snapshot pause = e2e::ParseSnapshots(ReadFile(first.dump))[0];
  EXPECT_EQ(tmux.Flag(first.session, "pane_height"), "25");
  EXPECT_EQ(tmux.Flag(first.session, "cursor_flag"), "0");

  // Every cell as the emulated display holds it: its glyph, and its PC
  // colours in the terminal's ANSI order. A blank shows its background only
  // (its foreground and blink draw nothing; an erase leaves them unset).
  int wrong = 0;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const Cell& cell = At(cells, r, c);
      const int attr = e2e::Attr(pause, r, c);
      const Cell want{e2e::Glyph(pause, r, c), AnsiOfPc(attr & 0x0F),
                      AnsiOfPc((attr >> 4) & 0x07), (attr & 0x80) != 0};
      const bool blank = want.glyph == " ";
      if (cell.glyph != want.glyph || (!blank && cell.fg != want.fg) ||
          cell.bg != want.bg || (!blank && cell.blink != want.blink)) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "row " << r << " column " << c << ": shows "
                        << Describe(cell) << ", display holds "
                        << Describe(want);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  // The parts a user looks for, spelt out. Double frames, drawn around
  // each panel's rectangle: the title panel's (rows 3-7, columns 29-53),
  // the day panel's and the copy panel's.
  EXPECT_EQ(Text(cells, 2, 28, 3), "╔══");
  EXPECT_EQ(Text(cells, 2, 53, 2), "═╗");
  EXPECT_EQ(At(cells, 3, 28).glyph, "║");
  EXPECT_EQ(At(cells, 7, 54).glyph, "║");
  EXPECT_EQ(Text(cells, 8, 28, 2), "╚═");
  EXPECT_EQ(Text(cells, 8, 53, 2), "═╝");
  EXPECT_EQ(Text(cells, 11, 28, 2), "╔═");
  EXPECT_EQ(Text(cells, 13, 53, 2), "═╝");
  EXPECT_EQ(Text(cells, 17, 12, 2), "╔═");
  EXPECT_EQ(Text(cells, 21, 70, 2), "═╝");
  // The backdrop: ▒ in light grey on black.
  for (int c = 1; c <= 79; ++c) {
    const Cell& cell = At(cells, 1, c);
    EXPECT_TRUE(cell.glyph == "▒" && cell.fg == 7 && cell.bg == 0)
        << "row 1 column " << c << Describe(cell);
  }
  // The dark shadow, two columns wide left of each frame and a row below
  // it: dark grey (SGR 90) on black (SGR 40).
  for (const auto& [r, c] : std::vector<std::pair<int, int>>{
           {3, 26}, {3, 27}, {8, 27}, {9, 26}, {9, 52}, {18, 10}, {22, 69}}) {
    const Cell& cell = At(cells, r, c);
    EXPECT_TRUE(cell.glyph == "▒" && cell.fg == 8 && cell.bg == 0)
        << "shadow at row " << r << " column " << c << Describe(cell);
  }
  EXPECT_NE(coloured.find("\x1b[90m▒▒"), std::string::npos);
  // The title lines on cyan: PC blue 1, red 4 and brown 6 are ANSI 4, 1
  // and 3; PC cyan 3 is ANSI 6.
  struct Line {
    int row, column;
    std::string text;
    int ansi;
  };
  for (const Line& line :
       std::vector<Line>{{3, 35, "Welcome Screen", 4},
                         {4, 35, "Installer Tool", 4},
                         {5, 36, "Version 1.0b", 4},
                         {6, 33, "Fresh screens daily", 1},
                         {7, 31, "Public domain software", 3}}) {
    const int length = static_cast<int>(line.text.size());
    EXPECT_EQ(Text(cells, line.row, line.column, length), line.text);
    for (int i = 0; i < length; ++i) {
      const Cell& cell = At(cells, line.row, line.column + i);
      EXPECT_TRUE(cell.fg == line.ansi && cell.bg == 6)
          << line.text << " at column " << line.column + i << Describe(cell);
    }
  }
  EXPECT_NE(coloured.find("\x1b[34mWelcome Screen"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[31mFresh screens daily"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[33mPublic domain software"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[46m"), std::string::npos);

  for (const DemoRun& run : runs) {
    ASSERT_TRUE(tmux.WaitForText(run.session, "rc:0", 15s))
        << tmux.Capture(run.session, false);
  }
  ExpectShellUsable(tmux, first.session, first.stty);

  if (!traced) {
    std::cout << "strace is not installed: the pause's length not measured\n";
    return;
  }
  // 91 ticks of 1/18.2 s are 5000 ms; one tick is about 55 ms. A loaded
  // machine may be late, never early.
  std::vector<double> lengths;
  for (const DemoRun& run : runs) {
    const PauseTrace trace = ReadPauseTrace(ReadFile(run.trace), run.dump);
    ASSERT_TRUE(trace.found) << run.session;
    EXPECT_FALSE(trace.endedByKey);
    lengths.push_back(trace.end - trace.start);
  }
  std::sort(lengths.begin(), lengths.end());
  std::cout << "pause lengths (s): " << lengths[0] << " " << lengths[1] << " "
            << lengths[2] << "\n";
  EXPECT_GE(lengths[1], 5.0 - 0.055);
  EXPECT_LE(lengths[1], 5.0 + 0.5);
}

TEST(RealTerminal, KeyEndsThePauseAtOnceAndStaysForTheShell) {
  if (!ToolPresent("tmux")) GTEST_SKIP() << "tmux is not installed";
  const bool traced = ToolPresent("strace");
  ScratchDir dir("program-key");
  Tmux tmux;
  const DemoRun run =
      StartDemo(tmux, dir.path(), "key", traced,
                "read -r -n 1 -t 10 key\necho \"key:[$key]\"\n");
  ASSERT_TRUE(WaitFor([&] { return PauseSnapshotTaken(run); }, 15s))
      << tmux.Capture(run.session, false);
  std::this_thread::sleep_for(500ms);
  const double pressed = WallSeconds();
  tmux.SendKeys(run.session, {"q"});
  // The dissolve that follows takes about half a second; the pause alone
  // would have lasted four more.
  EXPECT_TRUE(tmux.WaitForText(run.session, "rc:0", 2500ms))
      << tmux.Capture(run.session, false);
  EXPECT_TRUE(tmux.WaitForText(run.session, "key:[q]", 5s))
      << tmux.Capture(run.session, false);

  if (!traced) return;
  ASSERT_TRUE(WaitFor([&] { return FileSize(run.trace) > 0; }, 5s));
  const PauseTrace trace = ReadPauseTrace(ReadFile(run.trace), run.dump);
  ASSERT_TRUE(trace.found);
  EXPECT_TRUE(trace.endedByKey);
  std::cout << "the pause ended " << (trace.end - pressed) * 1000
            << " ms after the key was sent, " << (trace.end - trace.start)
            << " s after it began\n";
  EXPECT_LT(trace.end - pressed, 0.3);
  EXPECT_LT(trace.end - trace.start, 2.0);
}

}  // namespace
}  // namespace morlaven::realrun
