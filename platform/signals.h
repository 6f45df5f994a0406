#pragma once
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and every other signal whose default
// action ends a process (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) end
// the run at once: the terminal is restored, the temporary file removed,
// and the signal raised again with its default action. SIGPIPE and SIGXFSZ
// are ignored. Everything a handler touches is prepared beforehand, so the
// handler itself is async-signal-safe and runs once.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

struct termios;

namespace morlaven::platform {

void InstallSignalHandlers();

// What the line of a run ended by a signal starts with (at most 7 bytes;
// "<3>" where standard error is the journal). Set before the handlers run.
void SetStoppedLinePriority(const char* prefix);

// The bytes that restore the terminal (written to `fd`), kept by the
// presenter; `length` 0 or fd < 0: nothing to restore.
void SetTerminalRestore(int fd, const char* bytes, std::size_t length);

// Terminal modes to put back on a signal or a stop. The key prompt's are
// restored before the presenter's; a null `modes` clears the owner's slot.
enum class ModesOwner { kPresenter = 0, kPrompt = 1 };
void SetTerminalModes(ModesOwner owner, int fd, const struct termios* modes);

// SIGTSTP restores the terminal before the stop; SIGCONT, when the run is in
// the foreground again, sets `modes` and writes `bytes` to `fd` (at most 1024)
// and asks for a whole redraw. fd < 0 clears it.
void SetTerminalTakeOver(int fd, const char* bytes, std::size_t length,
                         const struct termios* modes);

// True once after a continue or a resize (SIGWINCH): every cell must be sent
// again at the next frame.
bool ConsumeRedrawRequest();
void RequestRedraw();

// A host file to remove on a signal (the temporary welcome file): `name`
// (copied) in the directory held open as `dirFd`, removed only while it is
// still the file of `device` and `inode`, with the file-system user and
// group `uid` and `gid` it was made with.
void SetCleanupFile(int dirFd, const char* name, dev_t device, ino_t inode,
                    uid_t uid, gid_t gid);
void ClearCleanupFile();

// A prompt without its line end is open on `fd` (the fatal report's): a
// signal's line starts on a fresh line below it. -1: none.
void SetOpenPrompt(int fd);

// The new welcome file is in place: a signal from now on says so in its
// standard-error line instead of "the welcome file is unchanged".
void NoteWelcomeInstalled();

// Holds the ending signals off while alive (the one rename that installs
// the new welcome file); one that came meanwhile is acted on at release.
// Made with a set, it holds those signals off instead. One made inside
// another that holds its signals off already makes no call.
class SignalHold {
 public:
  SignalHold();
  explicit SignalHold(const sigset_t& signals);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  bool inner_ = false;  // inside a hold of its signals: nothing to undo
  sigset_t old_;        // the mask to put back
  sigset_t held_;       // what the holds outside it held off
};

// The name of a handled signal ("SIGINT", ...); "a signal" for any other.
const char* SignalName(int signal) noexcept;

}  // namespace morlaven::platform
