// The fault soak: the real program run again and again on one board while
// a reader opens and checksums the welcome file without a pause, with the
// faults a real night brings: a small disk during the copy and during the
// credit line, EIO at the Nth read, write, flush and rename, a failing
// flush of the directory, every ending signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF), SIGPIPE and
// SIGKILL at random moments, two runs at once, things planted as the
// temporary file (a link to a file outside the drives, a FIFO, a hard link
// to that file, a directory), a lock on the welcome directory held by
// another process, and standard error closed. After every run: the reader
// only ever saw a whole welcome file, no temporary file is left (but after
// SIGKILL, which the next run cleans up), the file outside is untouched,
// and the status is 0 only when the new file is in place.
//
// MORLAVEN_SOAK_RUNS sets the number of runs (default 60, a few seconds);
// MORLAVEN_SOAK_SEED the random seed. The figures are printed at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/install.h"
#include "tests/e2e/realrun_support.h"

namespace morlaven::realrun {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kPage = 4096;
// Two day files, so that each run's new welcome file differs from the old:
// X a whole number of pages (the credit line then needs a page of its own).
constexpr int64_t kSizeX = 4LL << 20;
constexpr int64_t kSizeY = (3LL << 20) + 1234;
constexpr int64_t kSmallDiskRoom = 64LL << 20;
const std::string kTemporary = "MORLAVEN.$$$";
const std::string kFirstWelcome = "the first welcome screen\r\n";

enum class Fault {
  kNone,
  kSignal,
  kSmallDiskCopy,
  kSmallDiskCredit,
  kEioRead,
  kEioWrite,
  kEioFlush,
  kEioRename,
  kDirectoryFlush,
  kTwoRuns,
  kPlanted,
  kLockedDirectory,
  kClosedStandardError,
};
constexpr std::array<Fault, 13> kFaults = {Fault::kNone,
                                           Fault::kSignal,
                                           Fault::kSmallDiskCopy,
                                           Fault::kSmallDiskCredit,
                                           Fault::kEioRead,
                                           Fault::kEioWrite,
                                           Fault::kEioFlush,
                                           Fault::kEioRename,
                                           Fault::kDirectoryFlush,
                                           Fault::kTwoRuns,
                                           Fault::kPlanted,
                                           Fault::kLockedDirectory,
                                           Fault::kClosedStandardError};

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "none";
    case Fault::kSignal:
      return "signal";
    case Fault::kSmallDiskCopy:
      return "small disk during the copy";
    case Fault::kSmallDiskCredit:
      return "small disk during the credit line";
    case Fault::kEioRead:
      return "EIO at the Nth read";
    case Fault::kEioWrite:
      return "EIO at the Nth write";
    case Fault::kEioFlush:
      return "EIO at the flush";
    case Fault::kEioRename:
      return "EIO at the rename";
    case Fault::kDirectoryFlush:
      return "EIO at the directory's flush";
    case Fault::kTwoRuns:
      return "two runs at once";
    case Fault::kPlanted:
      return "planted as the temporary file";
    case Fault::kLockedDirectory:
      return "the welcome directory locked by another";
    case Fault::kClosedStandardError:
      return "standard error closed";
  }
  return "?";
}

// Bytes of a day file: no 1Ah, so the append rule finds none.
std::string DayBytes(int64_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes) {
    const auto value = static_cast<unsigned>(random() % 255);
    c = static_cast<char>(value >= 0x1A ? value + 1 : value);
  }
  return bytes;
}

uint64_t Checksum(const std::string& bytes) {
  return std::hash<std::string>{}(bytes) ^ (bytes.size() * 0x9E3779B97F4A7C15);
}

// Opens and checksums the watched welcome files in a loop until destroyed:
// each must always be there, whole, as one of the contents a run may leave.
class Reader {
 public:
  Reader(std::vector<fs::path> files, std::set<uint64_t> whole)
      : files_(std::move(files)), whole_(std::move(whole)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  uint64_t checks() const { return checks_; }
  std::vector<std::string> problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
  }

 private:
  void Loop() {
    std::string bytes;
    while (!stop_) {
      for (const fs::path& file : files_) Check(file, bytes);
    }
  }
  void Check(const fs::path& file, std::string& bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Problem("the reader found no welcome file at " + file.string());
      return;
    }
    bytes.clear();
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    ++checks_;
    if (whole_.count(Checksum(bytes)) == 0) {
      Problem("the reader saw a partial welcome file of " +
              std::to_string(bytes.size()) + " bytes at " + file.string());
    }
  }
  void Problem(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (problems_.size() < 20) problems_.push_back(what);
  }

  const std::vector<fs::path> files_;
  const std::set<uint64_t> whole_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> checks_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
  std::thread thread_;
};

int64_t Pages(int64_t bytes) { return (bytes + kPage - 1) / kPage; }

class Soak {
 public:
  Soak() : dir_("soak") {
    const fs::path bbs = dir_.path() / "BBS";
    for (const auto& [name, size, seed] :
         {std::tuple{"DX", kSizeX, 1u}, std::tuple{"DY", kSizeY, 2u}}) {
      const std::string bytes = DayBytes(size, seed);
      fs::create_directories(bbs / name);
      WriteFile(bbs / name / "SUNG", bytes);
      for (const char* day : {"MONG", "TUEG", "WEDG", "THUG", "FRIG", "SATG"}) {
        fs::create_hard_link(bbs / name / "SUNG", bbs / name / day);
      }
      newContent_[name] =
          bytes + std::string(driver::kCreditLine) + std::string("\r\n");
    }
    for (const char* disk : {"C", "D"}) {
      for (const char* days : {"DX", "DY"}) {
        const std::string welcome =
            std::string(disk) == "C" ? "C:\\BBS" : "D:\\W";
        WriteFile(bbs / (std::string(disk) + days + ".CFG"),
                  welcome + "\r\nC:\\BBS\\" + days + "\r\n0\r\n");
      }
    }
    WriteFile(bbs / "MORLAVEN", kFirstWelcome);
    small_ = dir_.path() / "SMALL";
    fs::create_directories(small_);
  }

  // A private mount namespace of this process for the small disk; false
  // where it cannot have one. Before any thread is started.
  bool MountSmallDisk() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return false;
    }
    const std::string options = "size=" + std::to_string(kSmallDiskRoom);
    if (::mount("none", small_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    fs::create_directories(small_ / "W");
    WriteFile(small_ / "W" / "MORLAVEN", kFirstWelcome);
    haveSmallDisk_ = true;
    return true;
  }

  bool haveSmallDisk() const { return haveSmallDisk_; }
  fs::path WelcomeDir(bool onSmallDisk) const {
    return onSmallDisk ? small_ / "W" : dir_.path() / "BBS";
  }
  std::vector<fs::path> Watched() const {
    std::vector<fs::path> files = {WelcomeDir(false) / "MORLAVEN"};
    if (haveSmallDisk_) files.push_back(WelcomeDir(true) / "MORLAVEN");
    return files;
  }
  std::set<uint64_t> WholeContents() const {
    std::set<uint64_t> whole = {Checksum(kFirstWelcome)};
    for (const auto& [days, content] : newContent_) {
      whole.insert(Checksum(content));
    }
    return whole;
  }
  const std::string& NewContent(const std::string& days) const {
    return newContent_.at(days);
  }
  fs::path DayFile(const std::string& days) const {
    return dir_.path() / "BBS" / days / TodaysDayFile();
  }
  void SetSmallDiskRoom(int64_t bytes) const {
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(
        ::mount("none", small_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()),
        0)
        << options;
  }
  pid_t Start(bool onSmallDisk, const std::string& days,
              const std::vector<std::string>& wrapper = {}) const {
    const std::string config =
        std::string("C:\\BBS\\") + (onSmallDisk ? "D" : "C") + days + ".CFG";
    return StartHeadless(dir_.path(), {config}, fs::path(), wrapper,
                         "C=" + dir_.path().string() + ";D=" + small_.string());
  }

 private:
  ScratchDir dir_;
  fs::path small_;
  bool haveSmallDisk_ = false;
  std::map<std::string, std::string> newContent_;
};

// strace on the calls naming `path`, with each of `injections` ("CALLS:
// error=EIO:when=N") made.
std::vector<std::string> Inject(const fs::path& path, const std::string& calls,
                                const std::vector<std::string>& injections) {
  // By its full path: the child of a process with a reader thread runs
  // nothing before the exec that could want a lock.
  const std::string strace =
      fs::exists("/usr/bin/strace") ? "/usr/bin/strace" : "strace";
  std::vector<std::string> command = {
      strace,        "-f", "-qq",           "-o", "/dev/null", "-P",
      path.string(), "-e", "trace=" + calls};
  for (const std::string& injection : injections) {
    command.push_back("-e");
    command.push_back("inject=" + injection);
  }
  return command;
}

// How a run ended: 0-255 an exit status, 128 + N death by signal N.
int Outcome(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int EnvNumber(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

TEST(FaultSoak, TheWelcomeFileIsAlwaysWholeAndTheStatusTellsTheTruth) {
  const int runs = EnvNumber("MORLAVEN_SOAK_RUNS", 60);
  const auto seed = static_cast<uint32_t>(EnvNumber("MORLAVEN_SOAK_SEED", 9));
  Soak soak;
  const bool smallDisk = ::geteuid() == 0 && soak.MountSmallDisk();
  const bool injects = test::StraceInjects();
  if (!smallDisk) {
    std::cout << "no private mount here: the small-disk faults are not run\n";
  }
  if (!injects) {
    std::cout << "strace cannot inject here: the EIO faults are not run\n";
  }
  std::mt19937 random(seed);
  const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGKILL};
  // A file outside the drives that planted links and hard links aim at.
  ScratchDir outside("soak-outside");
  const fs::path outsideFile = outside.path() / "passwd";
  const std::string outsideBytes = "root:outside the drives\n";
  WriteFile(outsideFile, outsideBytes);
  int planted = 0;
  std::map<std::string, int> faults;
  std::map<int, int> outcomes;
  std::vector<std::string> problems;
  // A SIGKILL left MORLAVEN.$$$ on the disk (0 the board's, 1 the small).
  std::array<bool, 2> staleAllowed = {false, false};
  const auto started = std::chrono::steady_clock::now();
  uint64_t checks = 0;
  {
    Reader reader(soak.Watched(), soak.WholeContents());
    for (int run = 0; run < runs; ++run) {
      Fault fault = kFaults[static_cast<size_t>(run) % kFaults.size()];
      const bool needsDisk =
          fault == Fault::kSmallDiskCopy || fault == Fault::kSmallDiskCredit;
      const bool needsStrace =
          fault >= Fault::kEioRead && fault <= Fault::kDirectoryFlush;
      if ((needsDisk && !smallDisk) || (needsStrace && !injects)) {
        fault = Fault::kNone;
      }
      const bool onSmall = needsDisk || (smallDisk && run % 3 == 2 &&
                                         !needsStrace && fault != Fault::kNone);
      const std::string days =
          fault == Fault::kSmallDiskCredit ? "DX" : (run % 2 ? "DX" : "DY");
      const fs::path welcomeDir = soak.WelcomeDir(onSmall);
      const fs::path welcome = welcomeDir / "MORLAVEN";
      const fs::path temporary = welcomeDir / kTemporary;
      const std::string old = ReadFile(welcome);
      const std::string& fresh = soak.NewContent(days);
      const int64_t daySize = days == "DX" ? kSizeX : kSizeY;
      std::ostringstream what;
      what << "run " << run << " (" << FaultName(fault);

      std::vector<int> statuses;
      int signal = 0;
      switch (fault) {
        case Fault::kNone:
          statuses.push_back(WaitStatus(soak.Start(onSmall, days)));
          break;
        case Fault::kSignal: {
          signal = signals[random() % std::size(signals)];
          const pid_t pid = soak.Start(onSmall, days);
          std::this_thread::sleep_for(
              std::chrono::microseconds(random() % 12000));
          ::kill(pid, signal);
          statuses.push_back(WaitStatus(pid));
          what << " " << signal;
          break;
        }
        case Fault::kSmallDiskCopy:
        case Fault::kSmallDiskCredit: {
          // What a SIGKILL left would keep the disk from shrinking; the
          // next run would replace it (checked on the board's disk).
          if (staleAllowed[1]) {
            fs::remove(temporary);
            staleAllowed[1] = false;
          }
          const int64_t dayPages = Pages(daySize);
          const int64_t room =
              fault == Fault::kSmallDiskCredit
                  ? Pages(static_cast<int64_t>(old.size())) + dayPages
                  : Pages(static_cast<int64_t>(old.size())) +
                        static_cast<int64_t>(random() %
                                             static_cast<uint64_t>(dayPages));
          soak.SetSmallDiskRoom(room * kPage);
          statuses.push_back(WaitStatus(soak.Start(onSmall, days)));
          soak.SetSmallDiskRoom(kSmallDiskRoom);
          what << " " << room << " pages";
          break;
        }
        case Fault::kEioRead:
        case Fault::kEioWrite:
        case Fault::kEioFlush:
        case Fault::kEioRename:
        case Fault::kDirectoryFlush: {
          // The copy moves its bytes in the kernel between two changes of
          // the percentage (copy_file_range, about a hundred calls; where
          // the kernel refuses, read and write): a day file going bad
          // fails the Nth of those and every read after the first.
          const int when = 1 + static_cast<int>(random() % 120);
          const std::string from = std::to_string(when) + "+";
          const std::string once = std::to_string(when);
          fs::path path = temporary;
          std::string calls;
          std::vector<std::string> injections;
          switch (fault) {
            case Fault::kEioRead:
              path = soak.DayFile(days);
              calls = "read,copy_file_range";
              injections = {"copy_file_range:error=EIO:when=" + from,
                            "read:error=EIO:when=2+"};
              break;
            case Fault::kEioWrite:
              // The first blocks, the kernel's copy and the credit line.
              calls = "write,copy_file_range";
              injections = {
                  "write:error=EIO:when=" + std::to_string(1 + random() % 12),
                  "copy_file_range:error=EIO:when=" + once};
              break;
            case Fault::kEioFlush:
              calls = "fsync";
              injections = {"fsync:error=EIO:when=1"};
              break;
            case Fault::kEioRename:
              // Renamed relative to the directory's descriptor.
              path = welcomeDir;
              calls = "rename,renameat,renameat2";
              injections = {"rename:error=EIO:when=1",
                            "renameat:error=EIO:when=1",
                            "renameat2:error=EIO:when=1"};
              break;
            default:
              path = welcomeDir;
              calls = "fsync";
              injections = {"fsync:error=EIO:when=1"};
              break;
          }
          statuses.push_back(WaitStatus(
              soak.Start(onSmall, days, Inject(path, calls, injections))));
          what << " at " << when;
          break;
        }
        case Fault::kPlanted: {
          // Made as the board's writer would; the run removes each (a
          // directory it cannot: 75, naming the temporary file).
          std::error_code ignored;
          fs::remove(temporary, ignored);
          staleAllowed[onSmall ? 1 : 0] = false;
          const int kind = planted++ % 4;
          if (kind == 0) fs::create_symlink(outsideFile, temporary);
          if (kind == 1) ::mkfifo(temporary.c_str(), 0666);
          if (kind == 2 && !onSmall)
            fs::create_hard_link(outsideFile, temporary);
          if (kind == 3) fs::create_directory(temporary);
          statuses.push_back(WaitStatus(soak.Start(onSmall, days)));
          if (kind == 3) {
            if (Outcome(statuses.back()) != 75) {
              problems.push_back(what.str() + " a directory): status " +
                                 std::to_string(Outcome(statuses.back())));
            }
            statuses.pop_back();
            fs::remove(temporary, ignored);
          }
          what << " kind " << kind;
          break;
        }
        case Fault::kLockedDirectory: {
          const pid_t holder = ::fork();
          if (holder == 0) {
            const int fd = ::open(welcomeDir.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            ::pause();
            ::_exit(0);
          }
          std::this_thread::sleep_for(5ms);
          statuses.push_back(WaitStatus(soak.Start(onSmall, days)));
          ::kill(holder, SIGKILL);
          int ignored = 0;
          ::waitpid(holder, &ignored, 0);
          break;
        }
        case Fault::kClosedStandardError: {
          const pid_t pid =
              soak.Start(onSmall, days, {"sh", "-c", "exec \"$@\" 2>&-", "sh"});
          std::this_thread::sleep_for(
              std::chrono::microseconds(random() % 12000));
          ::kill(pid, SIGTERM);
          signal = SIGTERM;
          statuses.push_back(WaitStatus(pid));
          break;
        }
        case Fault::kTwoRuns: {
          const pid_t first = soak.Start(onSmall, days);
          std::this_thread::sleep_for(
              std::chrono::microseconds(random() % 10000));
          const pid_t second = soak.Start(onSmall, days);
          statuses.push_back(WaitStatus(first));
          statuses.push_back(WaitStatus(second));
          break;
        }
      }
      what << ")";
      ++faults[FaultName(fault)];

      // What the run left, against what its statuses say.
      const std::string now = ReadFile(welcome);
      const bool isNew = now == fresh;
      const bool isOld = now == old;
      bool completed = false;
      bool killed = false;
      for (const int status : statuses) {
        const int outcome = Outcome(status);
        ++outcomes[outcome];
        completed = completed || outcome == 0;
        killed = killed || outcome == 128 + SIGKILL;
        const bool expected = outcome == 0 ||
                              ((fault == Fault::kSignal ||
                                fault == Fault::kClosedStandardError) &&
                               outcome == 128 + signal) ||
                              (needsDisk && outcome == 61) ||
                              (needsStrace && outcome == 57) ||
                              (fault == Fault::kTwoRuns && outcome == 70);
        if (!expected) {
          problems.push_back(what.str() + ": status " +
                             std::to_string(outcome));
        }
      }
      if (completed && !isNew) {
        problems.push_back(what.str() + ": status 0 without the new file");
      }
      const bool signalled =
          fault == Fault::kSignal || fault == Fault::kClosedStandardError;
      if (!completed && !isOld && !(signalled && isNew)) {
        problems.push_back(what.str() + ": a failed run changed the file");
      }
      if (!isNew && !isOld) {
        problems.push_back(what.str() + ": the welcome file is neither");
      }
      if (fault == Fault::kTwoRuns && !completed) {
        problems.push_back(what.str() + ": neither run completed");
      }
      // A stale temporary file only after SIGKILL; the next run on that
      // disk replaces it.
      const bool stale = fs::exists(temporary);
      bool& allowed = staleAllowed[onSmall ? 1 : 0];
      if (stale && !killed && !(allowed && !completed)) {
        problems.push_back(what.str() + ": " + kTemporary + " left behind");
      }
      allowed = stale && (killed || allowed);
    }
    // A last clean run on each disk: everything a SIGKILL left is gone.
    for (const bool onSmall : {false, true}) {
      if (onSmall && !smallDisk) continue;
      const int outcome = Outcome(WaitStatus(soak.Start(onSmall, "DX")));
      if (outcome != 0 || fs::exists(soak.WelcomeDir(onSmall) / kTemporary)) {
        problems.push_back("the last clean run: status " +
                           std::to_string(outcome));
      }
    }
    if (ReadFile(outsideFile) != outsideBytes ||
        Entries(outside.path()) != std::vector<std::string>{"passwd"}) {
      problems.push_back("the file outside the drives was changed");
    }
    checks = reader.checks();
    for (const std::string& problem : reader.problems()) {
      problems.push_back(problem);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();

  std::cout << "soak: " << runs << " runs in " << seconds << " s (seed " << seed
            << "); reader checks " << checks << "; problems " << problems.size()
            << "\n  faults:";
  for (const auto& [name, count] : faults) {
    std::cout << " " << name << " " << count << ";";
  }
  std::cout << "\n  statuses:";
  for (const auto& [outcome, count] : outcomes) {
    std::cout << " " << outcome << " x" << count << ";";
  }
  std::cout << "\n";
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  EXPECT_GT(checks, 0u);
}

}  // namespace
}  // namespace morlaven::realrun
