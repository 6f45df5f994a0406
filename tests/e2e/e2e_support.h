#pragma once
// Runs the real program on a real board directory tree and reads back what
// it left: exit status, standard output, screen snapshots and files.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/utf8.h"

namespace morlaven::e2e {

// The sample configuration's DOS name, the bytes of the welcome file a run
// starts with, and the credit line the program appends to the new one.
inline constexpr const char* kConfig = "C:\\BBS\\MORLAVEN.CFG";
inline const std::string kOldWelcome = "yesterday's screen\r\n";
inline const std::string kCredit =
    "Created Using: MORLAVEN.EXE from Morlaven Home BBS, 555-0100\r\n";

struct Snapshot {
  std::string kind;                 // "pause" or "exit"
  std::vector<std::string> glyphs;  // 25 rows of 80 UTF-8 glyphs
  std::vector<std::string> attrs;   // 25 rows of 160 hex digits
  int cursorRow = 0;
  int cursorColumn = 0;
};

struct Result {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output
  std::string errors;  // standard error
  std::vector<Snapshot> snapshots;
};

// Runs COMMAND in DIR with exactly ENV, headless (a session of its own,
// standard input /dev/null), its output and errors written to OUT and ERR
// and read back.
Result RunCaptured(std::vector<std::string> command,
                   std::vector<std::string> env,
                   const std::filesystem::path& dir,
                   const std::filesystem::path& out,
                   const std::filesystem::path& err);

// Who must reach a board's tree: only the user running the tests, or also
// other users (a run started as another user with a wrapper).
enum class Reach { kRunUser, kOtherUsers };

// A temporary board: C: is its root, with C:\BBS and C:\BBS\DAYS.
class Board {
 public:
  explicit Board(Reach reach = Reach::kRunUser);
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path Path(const std::string& relative) const {
    return dir_.Path(relative);
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    dir_.Write(relative, bytes);
  }
  std::string Read(const std::string& relative) const {
    return dir_.Read(relative);
  }
  bool Exists(const std::string& relative) const {
    return dir_.Exists(relative);
  }
  // The sample configuration at BBS\MORLAVEN.CFG, with MonthMode `mode`.
  void WriteConfig(const std::string& welcomeDir, const std::string& dayDir,
                   const std::string& mode) const;

  // Runs the program under test with `args` at `date` (YYYY-MM-DD, noon;
  // or YYYY-MM-DD HH:MM:SS, local time in TZ, which is UTC unless `env`
  // sets it), headless, with MORLAVEN_DRIVES=C=<root> unless `env` sets it.
  // A `wrapper` command runs the program; it inherits the faked clock. With
  // a wrapper the program is run from where other users can run it.
  Result Run(const std::vector<std::string>& args, const std::string& date,
             const std::map<std::string, std::string>& env = {},
             const std::vector<std::string>& wrapper = {}) const;

 private:
  test::TempDir dir_;
};

// Every entry of the board (BBS included) handed to user `uid` and its
// group of the same number.
void GiveTo(const Board& board, unsigned uid);
// The wrapper that runs the program as user `uid`, with its group of the
// same number and no others.
std::vector<std::string> AsUser(unsigned uid);

// The glyph rows of a snapshot as one string per row, and the attribute
// rows mapped through `legend` (attribute byte -> one character), "?" for
// an attribute not in it.
std::vector<std::string> AttrRows(const Snapshot& s,
                                  const std::map<int, char>& legend);
std::string Glyph(const Snapshot& s, int row, int column);  // from 1
int Attr(const Snapshot& s, int row, int column);
// `count` glyphs from (row, column) on, running on into the next rows.
std::string Cells(const Snapshot& s, int row, int column, int count);

std::string Binary();

// Every entry below `top`: its path, mode, owner, and bytes or link target,
// so that two listings compare byte for byte and mode for mode.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& top);

// The fatal report: one line with the message and the failing step's fixed
// location, between line ends, on standard output.
inline std::string FatalReport(const std::string& message,
                               const std::string& at) {
  return "\r\n" + message +
         " in line No line number in module MORLAVEN at address " + at + "\r\n";
}
inline constexpr const char* kAtConfiguration = "13A5:0041";
inline constexpr const char* kAtDelete = "13A5:0093";

// An expected line of output or standard error: each "@" in `text` stands for
// the host directory `root`; the line end is added.
std::string ErrorLine(const std::string& text,
                      const std::filesystem::path& root);

// The snapshots of a MORLAVEN_SCREEN_DUMP file, and one glyph row split into
// its UTF-8 glyphs.
std::vector<Snapshot> ParseSnapshots(const std::string& text);
std::vector<std::string> Glyphs(const std::string& row);

// The length in bytes of the UTF-8 glyph that starts with `lead`.
using test::GlyphLength;

}  // namespace morlaven::e2e
