// The program's entry: builds the platform for this host and runs once.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "driver/check.h"
#include "driver/command_line.h"
#include "driver/files.h"
#include "driver/messages.h"
#include "driver/morlaven.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/date.h"
#include "platform/pc/display.h"
#include "platform/pc/keyboard.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "platform/terminal/snapshot.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_keyboard.h"
#include "screen/console.h"

namespace {

using namespace morlaven;

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::write(fd, bytes.data(), bytes.size());
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // nowhere to report to
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

void WriteStandardOutput(std::string_view bytes) {
  WriteAllTo(STDOUT_FILENO, bytes);
}

// Whether standard error is the journal's stream: JOURNAL_STREAM names its
// device and inode ("DEV:INO"), which a redirection changes.
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) {
    return false;
  }
  struct stat st;
  return ::fstat(STDERR_FILENO, &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

// How the journal reads a line's priority: a failure's, a warning's.
enum class Priority : uint8_t { kError, kWarning };
bool toJournal = false;

// One line on standard error; nothing for an empty one. Whatever a host
// name put into it is shown, never obeyed by the terminal or split into
// lines of its own. In the journal it starts with its priority, so that
// `journalctl -p err` shows the reason.
void WriteErrorLine(const std::string& line,
                    Priority priority = Priority::kError) {
  if (line.empty()) return;
  std::string prefix;
  if (toJournal) prefix = priority == Priority::kError ? "<3>" : "<4>";
  WriteAllTo(STDERR_FILENO, prefix + platform::Printable(line) + "\n");
}

// --check: the board looked at through file services that only inspect.
int Check(const platform::DriveMap& drives, const Text& tail,
          driver::CheckForm form) {
  platform::DosFileSystem dos(drives, platform::HostWorkingDirectory());
  dos.SetInspectOnly();
  driver::FileServices files(dos);
  platform::HostDateService date;
  const driver::CheckOutcome outcome = driver::CheckBoard(
      files, date, tail, form, std::getenv("MORLAVEN_DRIVES"));
  WriteStandardOutput(outcome.report);
  WriteErrorLine(outcome.failureLine);
  return outcome.status;
}

// MORLAVEN_REASON_FILE names an existing file into which a failing run
// writes in one word what refused it: "locked" (a lock another program or
// run holds, which a later try may not meet) or "failed" (anything else).
// The units' retry helper tries again a locked night only.
void WriteReason(bool locked) {
  const char* path = std::getenv("MORLAVEN_REASON_FILE");
  if (path == nullptr || *path == '\0') return;
  const int fd =
      ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    WriteAllTo(fd, locked ? "locked\n" : "failed\n");
  }
  ::close(fd);
}

// Descriptors 0, 1 and 2 closed at start become /dev/null, so that no file
// the run opens can become one of them (a signal's line written into a day
// file).
void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened < 0) ::_exit(127);  // nothing may be opened safely
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void WriteLinesAfter(platform::TerminalPresenter& presenter,
                     const std::string& charsetComplaint,
                     const std::vector<std::string>& warnings,
                     const std::string& failureLine) {
  // The terminal is given back: the warnings (the file system's of a run
  // that went on), and the one line a failing run writes there. On the
  // screen's terminal they start on a fresh line below the picture, not
  // where the console cursor stands.
  std::vector<std::pair<std::string, Priority>> lines;
  lines.emplace_back(charsetComplaint, Priority::kWarning);
  lines.emplace_back(presenter.StandInNotice(), Priority::kWarning);
  for (const std::string& warning : warnings) {
    lines.emplace_back(warning, Priority::kWarning);
  }
  lines.emplace_back(failureLine, Priority::kError);
  std::erase_if(lines, [](const auto& each) { return each.first.empty(); });
  if (!lines.empty() && presenter.Shows(STDERR_FILENO)) {
    presenter.StartLineBelow();
  }
  for (const auto& [text, priority] : lines) WriteErrorLine(text, priority);
}

// A night: the emulated display on the terminal (or headless), the board's
// files through the DOS services, and the lines once the terminal is
// given back.
int Night(const platform::DriveMap& drives, const Text& tail) {
  platform::InstallSignalHandlers();
  platform::TerminalPresenter presenter;
  // A MORLAVEN_CHARSET not understood is said once, where it can be read:
  // after the terminal is given back when standard error is a terminal that
  // the screen may cover, else at once.
  const std::string& charsetComplaint = presenter.charsetComplaint();
  const bool complainAfterRun =
      !presenter.Headless() && ::isatty(STDERR_FILENO) != 0;
  if (!complainAfterRun) WriteErrorLine(charsetComplaint, Priority::kWarning);
  std::unique_ptr<platform::PulseClock> clock;
  std::unique_ptr<platform::Keyboard> keyboard;
  if (presenter.Headless()) {
    // Nobody can see the screen or press a key: every wait is skipped.
    clock = std::make_unique<platform::SteppingPulseClock>();
    keyboard = std::make_unique<platform::HeadlessKeyboard>();
  } else {
    clock = std::make_unique<platform::RealPulseClock>();
    keyboard =
        std::make_unique<platform::TerminalKeyboard>(presenter, presenter.fd());
  }
  platform::Display display(*clock, &presenter);
  presenter.Attach(display);
  screen::Console console(display);

  platform::DosFileSystem dos(drives, platform::HostWorkingDirectory());
  driver::FileServices files(dos);
  platform::HostDateService date;
  const char* dump = std::getenv("MORLAVEN_SCREEN_DUMP");
  platform::Snapshots snapshots(dump != nullptr ? dump : "");

  driver::RunServices services{
      display, console,   *keyboard,           date,
      files,   snapshots, WriteStandardOutput, nullptr};
  // The fatal report on standard output may share the screen's line.
  services.writeOutput = [&presenter](std::string_view bytes) {
    WriteStandardOutput(bytes);
    presenter.Carried(STDOUT_FILENO, bytes.size());
  };
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    // The prompt starts once a slow line has carried what it waits after.
    services.waitForKey = [&presenter] {
      presenter.AwaitLine();
      platform::WaitForAnyKey();
    };
  }
  const int status = driver::RunMorlaven(services, tail);
  // The text cursor comes back in its start shape at the console cursor.
  console.RestoreCursor();
  presenter.Restore();
  WriteLinesAfter(presenter, complainAfterRun ? charsetComplaint : "",
                  dos.warnings(), services.failureLine);
  if (status != 0) WriteReason(services.failureLocked);
  return status;
}

int Run(int argc, char** argv) {
  const driver::CommandLine line = driver::ParseCommandLine(argc, argv);
  switch (line.kind) {
    case driver::CommandLine::Kind::kHelp:
      WriteStandardOutput(driver::HelpText());
      return 0;
    case driver::CommandLine::Kind::kVersion:
      WriteStandardOutput(driver::VersionText());
      return 0;
    case driver::CommandLine::Kind::kUsageError:
      WriteErrorLine(line.usage);
      return 2;
    case driver::CommandLine::Kind::kRun:
    case driver::CommandLine::Kind::kCheck:
      break;
  }

  // A malformed drive map ends the run before anything is read.
  const platform::DriveMapParse drives =
      platform::ParseDriveMap(std::getenv("MORLAVEN_DRIVES"));
  if (!drives.ok) {
    WriteErrorLine(platform::DriveMapLine(drives.error));
    return 2;
  }
  if (line.kind == driver::CommandLine::Kind::kCheck) {
    const int status =
        Check(drives.map, line.tail,
              line.json ? driver::CheckForm::kJson : driver::CheckForm::kText);
    return status;
  }
  return Night(drives.map, line.tail);
}

}  // namespace

int main(int argc, char** argv) {
  MakeStandardDescriptorsValid();
  toJournal = StandardErrorIsJournal();
  if (toJournal) platform::SetStoppedLinePriority("<3>");
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Raised where no failure could be reported (the report itself): the
    // run's objects, the temporary file among them, are gone by now.
    WriteErrorLine("morlaven: Out of memory (7)");
    return 7;
  }
}
