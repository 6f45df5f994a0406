#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace morlaven::platform {

namespace {

// The line of a run ended by a signal, built from its parts by the handler:
// kStoppedBy + the signal's name + one of the two endings + a line end.
constexpr const char* kStoppedBy = "morlaven: stopped by ";
constexpr const char* kWelcomeUnchanged = "; the welcome file is unchanged";
constexpr const char* kWelcomeInstalled =
    "; the new welcome file was already in place";

// Everything the handler reads is prepared here beforehand: fixed buffers,
// no allocation, no locks. The setters block the handled signals while they
// change them, so the handler never sees a half-written copy.
constexpr std::size_t kRestoreCapacity = 1024;
constexpr std::size_t kModeSlots = 2;

char restoreBytes[kRestoreCapacity];
std::size_t restoreLength = 0;
int restoreFd = -1;

// Terminal modes to put back, one slot per owner (the presenter's terminal,
// the key prompt's standard input); the prompt's slot is restored first.
struct ModesSlot {
  bool have = false;
  int fd = -1;
  struct termios modes;
};
ModesSlot modeSlots[kModeSlots];

// What takes the terminal over again when the run is continued after a stop.
char takeOverBytes[kRestoreCapacity];
std::size_t takeOverLength = 0;
int takeOverFd = -1;
bool haveTakeOverModes = false;
struct termios takeOverModes;

// Set after a continue or a resize: the next frame redraws every cell.
std::atomic<bool> redraw{false};

// What the stopped line starts with: its priority where standard error is
// the journal ("<3>"), else nothing.
char linePriority[8] = "";

// The temporary file a signal removes: its name in the held directory, the
// file it must still be, and the file-system user and group it was made
// with.
struct Cleanup {
  int dirFd = -1;
  char name[32];
  dev_t device = 0;
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
Cleanup cleanup;
bool haveCleanup = false;

// Removes the temporary file, async-signal-safe: setfsuid and setfsgid are
// single system calls of this thread (no groups are needed: the directory
// was written as its owner, its group or all), and the name is removed
// only while it is still the file this run made, so whatever the rights
// taken, nothing else is removed.
void RemoveCleanupFile() {
  setfsgid(cleanup.gid);
  setfsuid(cleanup.uid);
  struct stat st;
  if (fstatat(cleanup.dirFd, cleanup.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == cleanup.device && st.st_ino == cleanup.inode) {
    unlinkat(cleanup.dirFd, cleanup.name, 0);
  }
}

std::atomic<bool> ending{false};
// Set once the new welcome file has been renamed into place.
std::atomic<bool> installed{false};

// Every signal whose default action ends the process and that a handler
// can catch (SIGPIPE is ignored instead, SIGXFSZ too).
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// A prompt is open on this descriptor: a signal's line starts on a fresh
// line below it.
int openPromptFd = -1;

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

sigset_t AllHandled() {
  sigset_t set = EndingSignals();
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

// How long a handler's writes to a terminal may wait in all for a line
// that is slow to take them (a busy reader); a stopped output (Ctrl-S)
// loses what is left after it.
constexpr int64_t kTerminalWaitNanos = 500'000'000;
int64_t terminalWaitLeft = kTerminalWaitNanos;

int64_t MonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Async-signal-safe: writes `bytes` to `fd`. A terminal is written without
// blocking (its file flags put back afterwards), waiting for room only
// while the handlers' budget lasts, so a stopped or backed-up output never
// holds the handler.
void WriteAll(int fd, const char* bytes, std::size_t length) {
  struct termios modes;
  const int flags = tcgetattr(fd, &modes) == 0 ? fcntl(fd, F_GETFL) : -1;
  const bool toggled = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                       fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || terminalWaitLeft <= 0) break;
      struct pollfd room {
        fd, POLLOUT, 0
      };
      const int64_t before = MonotonicNanos();
      poll(&room, 1, static_cast<int>(terminalWaitLeft / 1'000'000) + 1);
      terminalWaitLeft -= MonotonicNanos() - before;
      continue;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  if (toggled) fcntl(fd, F_SETFL, flags);
}

// Async-signal-safe: write, poll, fcntl, tcgetattr, tcsetattr.
void RestoreTerminalNow() {
  if (restoreFd >= 0 && restoreLength > 0) {
    WriteAll(restoreFd, restoreBytes, restoreLength);
  }
  for (std::size_t i = kModeSlots; i-- > 0;) {
    const ModesSlot& slot = modeSlots[i];
    if (slot.have) tcsetattr(slot.fd, TCSANOW, &slot.modes);
  }
}

// A continued run in the background leaves the terminal alone (setting its
// modes would stop it again). A terminal that is not the controlling one
// cannot tell: it is taken.
bool InForeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

void TakeOverNow() {
  if (takeOverFd < 0 || !InForeground(takeOverFd)) return;
  if (haveTakeOverModes) tcsetattr(takeOverFd, TCSANOW, &takeOverModes);
  if (takeOverLength > 0) WriteAll(takeOverFd, takeOverBytes, takeOverLength);
  redraw.store(true);
}

// Async-signal-safe: sets the default action for `sig` (the one it had goes
// to `previous` unless null), raises it and unblocks it, as a handler blocks
// its own signal. Returns only if the default action lets the run go on.
void RaiseWithDefaultAction(int sig, struct sigaction* previous) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, previous);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Async-signal-safe: the one standard-error line of a run ended by `sig`,
// written after the terminal is given back.
void WriteStoppedLine(int sig) {
  char line[160];
  std::size_t length = 0;
  auto append = [&](const char* text) {
    for (; *text != '\0' && length < sizeof line - 1; ++text) {
      line[length++] = *text;
    }
  };
  append(linePriority);
  append(kStoppedBy);
  append(SignalName(sig));
  append(installed.load() ? kWelcomeInstalled : kWelcomeUnchanged);
  line[length++] = '\n';
  WriteAll(STDERR_FILENO, line, length);
}

void OnEndingSignal(int sig) {
  int savedErrno = errno;
  terminalWaitLeft = kTerminalWaitNanos;
  if (!ending.exchange(true)) {
    // The temporary file first: nothing a terminal does delays it.
    if (haveCleanup) RemoveCleanupFile();
    RestoreTerminalNow();
    if (openPromptFd >= 0) WriteAll(openPromptFd, "\r\n", 2);
    WriteStoppedLine(sig);
    // The process dies by the signal.
    RaiseWithDefaultAction(sig, nullptr);
  }
  errno = savedErrno;
}

// Async-signal-safe: the parent of `pid` as /proc tells; -1 when unknown.
pid_t ParentOf(pid_t pid) {
  char path[32] = "/proc/";
  std::size_t at = 6;
  char digits[12];
  int n = 0;
  for (auto v = static_cast<unsigned>(pid); v != 0 || n == 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  while (n > 0) path[at++] = digits[--n];
  std::memcpy(path + at, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t length = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (length <= 0) return -1;
  stat[length] = '\0';
  // "PID (NAME) STATE PPID ...": the name may hold anything, up to the
  // last parenthesis.
  const char* p = std::strrchr(stat, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0' || p[3] != ' ') return -1;
  pid_t parent = 0;
  for (p += 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
  return *p == ' ' ? parent : -1;
}

// Async-signal-safe: whether the kernel discards a stop of this process's
// group, which it does for an orphaned group: none of its members has a
// parent in another group of the session (init does not count). Looked at
// along the run's own line of parents within its group; false when /proc
// cannot tell.
bool StopIsDiscarded() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  pid_t member = getpid();
  pid_t parent = getppid();
  for (int depth = 0; depth < 64; ++depth) {
    if (parent == 1) return true;
    if (parent <= 0) return false;
    const pid_t parentGroup = getpgid(parent);
    const pid_t parentSession = getsid(parent);
    if (parentGroup < 0 || parentSession < 0) return false;
    if (parentGroup != group) return parentSession != session;
    member = parent;
    parent = ParentOf(member);
  }
  return false;
}

void OnStop(int) {
  int savedErrno = errno;
  terminalWaitLeft = kTerminalWaitNanos;
  // A stop the kernel discards (an orphaned process group: nobody with job
  // control could continue it) leaves the terminal and its picture alone.
  const bool discarded = StopIsDiscarded();
  if (!ending.load() && !discarded) RestoreTerminalNow();
  // Stop for real with the default action; the continue handler takes the
  // terminal over again.
  struct sigaction mine;
  RaiseWithDefaultAction(SIGTSTP, &mine);
  // Running again here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  // A stop ends with a SIGCONT, held pending until this handler returns.
  // Without one the kernel discarded the stop after all, so the run never
  // left: a terminal given back is taken back and redrawn at once.
  sigset_t pending;
  if (!ending.load() && !discarded && sigpending(&pending) == 0 &&
      sigismember(&pending, SIGCONT) == 0) {
    TakeOverNow();
  }
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  terminalWaitLeft = kTerminalWaitNanos;
  if (!ending.load()) TakeOverNow();
  errno = savedErrno;
}

void OnResize(int) { redraw.store(true); }

// A signal that was ignored when the program started (nohup, a background
// job of a non-interactive shell) stays ignored. Set and read back in one
// call, with every handled signal held off (InstallSignalHandlers): one that
// was ignored gets SIG_IGN back before it could reach the handler, and
// one pending meanwhile is discarded by that, as it would have been.
void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_mask = AllHandled();
  action.sa_flags = SA_RESTART;
  struct sigaction old;
  if (sigaction(sig, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
    sigaction(sig, &old, nullptr);
  }
}

}  // namespace

void SetStoppedLinePriority(const char* prefix) {
  std::size_t length = 0;
  for (; prefix[length] != '\0' && length < sizeof linePriority - 1; ++length) {
    linePriority[length] = prefix[length];
  }
  linePriority[length] = '\0';
}

void InstallSignalHandlers() {
  // Ctrl-\ (SIGQUIT) ends the run as Ctrl-C does, terminal and temporary
  // file first; so does every other signal that would end it.
  {
    SignalHold settingUp(AllHandled());
    for (int sig : kEndingSignals) SetHandler(sig, OnEndingSignal);
    SetHandler(SIGTSTP, OnStop);
    SetHandler(SIGCONT, OnContinue);
    SetHandler(SIGWINCH, OnResize);
  }
  // A file-size limit makes write(2) fail with EFBIG, a full disk (61),
  // instead of killing the run with its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  // A closed standard error (or output) loses its line, never the status.
  signal(SIGPIPE, SIG_IGN);
}

void SetOpenPrompt(int fd) {
  SignalHold blocked(AllHandled());
  openPromptFd = fd;
}

void SetTerminalRestore(int fd, const char* bytes, std::size_t length) {
  SignalHold blocked(AllHandled());
  if (fd < 0 || bytes == nullptr || length == 0) {
    restoreFd = -1;
    restoreLength = 0;
    return;
  }
  if (length > kRestoreCapacity) length = kRestoreCapacity;
  std::memcpy(restoreBytes, bytes, length);
  restoreLength = length;
  restoreFd = fd;
}

void SetTerminalModes(ModesOwner owner, int fd, const struct termios* modes) {
  SignalHold blocked(AllHandled());
  ModesSlot& slot = modeSlots[static_cast<std::size_t>(owner)];
  if (fd < 0 || modes == nullptr) {
    slot.have = false;
    slot.fd = -1;
    return;
  }
  slot.modes = *modes;
  slot.fd = fd;
  slot.have = true;
}

void SetTerminalTakeOver(int fd, const char* bytes, std::size_t length,
                         const struct termios* modes) {
  SignalHold blocked(AllHandled());
  if (fd < 0) {
    takeOverFd = -1;
    takeOverLength = 0;
    haveTakeOverModes = false;
    return;
  }
  if (bytes == nullptr) length = 0;
  if (length > kRestoreCapacity) length = kRestoreCapacity;
  if (length > 0) std::memcpy(takeOverBytes, bytes, length);
  takeOverLength = length;
  takeOverFd = fd;
  haveTakeOverModes = modes != nullptr;
  if (modes != nullptr) takeOverModes = *modes;
}

// Called on every retrace wait: a plain load first keeps it cheap.
bool ConsumeRedrawRequest() {
  return redraw.load(std::memory_order_relaxed) && redraw.exchange(false);
}

void RequestRedraw() { redraw.store(true); }

void NoteWelcomeInstalled() { installed.store(true); }

// The temporary file is read by the ending signals' handler alone: those
// are held off while it is set (the caller's hold, where it has one).
void SetCleanupFile(int dirFd, const char* name, dev_t device, ino_t inode,
                    uid_t uid, gid_t gid) {
  SignalHold blocked(EndingSignals());
  std::size_t length = std::strlen(name);
  if (length >= sizeof cleanup.name) length = sizeof cleanup.name - 1;
  std::memcpy(cleanup.name, name, length);
  cleanup.name[length] = '\0';
  cleanup.dirFd = dirFd;
  cleanup.device = device;
  cleanup.inode = inode;
  cleanup.uid = uid;
  cleanup.gid = gid;
  haveCleanup = true;
}

void ClearCleanupFile() {
  SignalHold blocked(EndingSignals());
  haveCleanup = false;
}

namespace {

// The signals that the holds now alive hold off (the program is
// single-threaded; a handler's holds end before it returns).
sigset_t heldByHolds;
bool holding = false;

bool Covers(const sigset_t& held, const sigset_t& signals) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&signals, sig) == 1 && sigismember(&held, sig) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

SignalHold::SignalHold() : SignalHold(EndingSignals()) {}

SignalHold::SignalHold(const sigset_t& signals) {
  if (holding && Covers(heldByHolds, signals)) {
    inner_ = true;
    return;
  }
  sigprocmask(SIG_BLOCK, &signals, &old_);
  if (holding) {
    held_ = heldByHolds;
  } else {
    sigemptyset(&held_);
  }
  sigorset(&heldByHolds, &held_, &signals);
  holding = true;
}

// A signal that came meanwhile is delivered as the mask is put back.
SignalHold::~SignalHold() {
  if (inner_) return;
  heldByHolds = held_;
  holding = !sigisemptyset(&held_);
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

const char* SignalName(int signal) noexcept {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    default:
      return "a signal";
  }
}

}  // namespace morlaven::platform
