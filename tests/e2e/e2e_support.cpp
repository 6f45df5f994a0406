#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace morlaven::e2e {

namespace fs = std::filesystem;

std::string Binary() { return MORLAVEN_BINARY; }

std::string ErrorLine(const std::string& text, const fs::path& root) {
  std::string line;
  for (const char c : text) {
    if (c == '@') {
      line += root.string();
    } else {
      line += c;
    }
  }
  return line + "\n";
}

std::vector<Snapshot> ParseSnapshots(const std::string& text) {
  std::vector<Snapshot> all;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("--- ", 0) != 0) continue;
    Snapshot s;
    s.kind = line.substr(4);
    for (int r = 0; r < 25 && std::getline(in, line); ++r)
      s.glyphs.push_back(line);
    for (int r = 0; r < 25 && std::getline(in, line); ++r)
      s.attrs.push_back(line);
    if (std::getline(in, line)) {
      std::sscanf(line.c_str(), "cursor %d %d", &s.cursorRow, &s.cursorColumn);
    }
    all.push_back(s);
  }
  return all;
}

// Splits a UTF-8 row into its glyphs.
std::vector<std::string> Glyphs(const std::string& row) {
  std::vector<std::string> out;
  for (size_t i = 0; i < row.size();) {
    const size_t n = GlyphLength(static_cast<unsigned char>(row[i]));
    out.push_back(row.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// The shared memory and semaphore through which libfaketime keeps one clock
// for a run and its child processes. Left to itself the preloaded library
// makes them, named by process id, and leaves them in /dev/shm whenever the
// process has children or dies by a signal or _exit; made here, they are
// the test's and go when the run ends, however it ended.
class FakeClockShare {
 public:
  FakeClockShare() {
    static int runs = 0;
    const std::string id =
        std::to_string(::getpid()) + "_" + std::to_string(++runs);
    semaphore_ = "/morlaven_faketime_sem_" + id;
    memory_ = "/morlaven_faketime_shm_" + id;
    Remove();  // a stale pair from a killed test process
    // Open to every user, so that a run as another user shares the clock.
    const mode_t mask = ::umask(0);
    sem_t* sem = ::sem_open(semaphore_.c_str(), O_CREAT | O_EXCL, 0666, 1);
    if (sem != SEM_FAILED) ::sem_close(sem);
    const int fd = ::shm_open(memory_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    ::umask(mask);
    const bool sized = fd >= 0 && ::ftruncate(fd, 4096) == 0;
    if (fd >= 0) ::close(fd);
    if (sem == SEM_FAILED || !sized) ADD_FAILURE() << "no shared fake clock";
  }
  ~FakeClockShare() { Remove(); }
  FakeClockShare(const FakeClockShare&) = delete;
  FakeClockShare& operator=(const FakeClockShare&) = delete;

  // The value of FAKETIME_SHARED.
  std::string Names() const { return semaphore_ + " " + memory_; }

 private:
  void Remove() const {
    ::sem_unlink(semaphore_.c_str());
    ::shm_unlink(memory_.c_str());
  }
  std::string semaphore_;
  std::string memory_;
};

}  // namespace

Board::Board(Reach reach)
    : dir_("board", reach == Reach::kOtherUsers
                        ? test::ParentReachableByOthers()
                        : fs::path()) {
  fs::create_directories(dir_.Path("BBS/DAYS"));
}

void Board::WriteConfig(const std::string& welcomeDir,
                        const std::string& dayDir,
                        const std::string& mode) const {
  Write("BBS/MORLAVEN.CFG",
        welcomeDir + "\r\n" + dayDir + "\r\n" + mode + "\r\n");
}

Result RunCaptured(std::vector<std::string> command,
                   std::vector<std::string> env, const fs::path& dir,
                   const fs::path& out, const fs::path& err) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // no controlling terminal: headless
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv, envp;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Result result;
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = test::ReadFile(out);
  result.errors = test::ReadFile(err);
  return result;
}

Result Board::Run(const std::vector<std::string>& args, const std::string& date,
                  const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& wrapper) const {
  const fs::path dump = Path("screen.dump");
  const fs::path out = Path("stdout.txt");
  const fs::path err = Path("stderr.txt");
  fs::remove(dump);
  const FakeClockShare clock;
  std::map<std::string, std::string> vars = {
      {"TERM", "dumb"},
      {"TZ", "UTC"},
      {"LANG", "C"},
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"MORLAVEN_DRIVES", "C=" + root().string()},
      {"MORLAVEN_SCREEN_DUMP", dump.string()},
      // libfaketime is preloaded directly: the faketime wrapper forks and
      // leaves shared memory named by process id in /dev/shm, which a later
      // run with the same id trips over. It comes ahead of the sanitizer
      // runtime.
      {"LD_PRELOAD", MORLAVEN_FAKETIME_LIBRARY},
      {"FAKETIME",
       "@" + (date.find(' ') == std::string::npos ? date + " 12:00:00" : date)},
      {"FAKETIME_SHARED", clock.Names()},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  for (const auto& [k, v] : env) vars[k] = v;

  std::vector<std::string> command = wrapper;
  command.push_back(
      wrapper.empty() ? Binary() : test::RunnableByOthers(Binary()).string());
  command.insert(command.end(), args.begin(), args.end());

  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  Result result = RunCaptured(command, envStrings, root(), out, err);
  if (fs::exists(dump)) result.snapshots = ParseSnapshots(test::ReadFile(dump));
  return result;
}

void GiveTo(const Board& board, unsigned uid) {
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(board.Path("BBS"))) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
  }
  ASSERT_EQ(::lchown(board.Path("BBS").c_str(), uid, uid), 0);
}

std::vector<std::string> AsUser(unsigned uid) {
  const std::string id = std::to_string(uid);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::vector<std::string> AttrRows(const Snapshot& s,
                                  const std::map<int, char>& legend) {
  std::vector<std::string> rows;
  for (const std::string& hex : s.attrs) {
    std::string row;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int value = std::stoi(hex.substr(i, 2), nullptr, 16);
      auto it = legend.find(value);
      row += it == legend.end() ? '?' : it->second;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string Glyph(const Snapshot& s, int row, int column) {
  return Glyphs(s.glyphs.at(static_cast<size_t>(row - 1)))
      .at(static_cast<size_t>(column - 1));
}

std::string Cells(const Snapshot& s, int row, int column, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int cell = (row - 1) * 80 + (column - 1) + i;
    out += Glyph(s, cell / 80 + 1, cell % 80 + 1);
  }
  return out;
}

int Attr(const Snapshot& s, int row, int column) {
  return std::stoi(s.attrs.at(static_cast<size_t>(row - 1))
                       .substr(static_cast<size_t>(column - 1) * 2, 2),
                   nullptr, 16);
}

// Every entry below `top`: its path, mode, and bytes or link target, so
// that two listings compare byte for byte and mode for mode.
std::map<std::string, std::string> TreeOf(const fs::path& top) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(top)) {
    struct stat st;
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::ostringstream what;
    what << std::oct << st.st_mode << " " << st.st_uid << ":" << st.st_gid
         << " ";
    if (S_ISLNK(st.st_mode)) {
      what << "-> " << fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(st.st_mode) && st.st_size > (1 << 20)) {
      // A large sparse file: its size and allocated blocks.
      what << st.st_size << " bytes in " << st.st_blocks << " blocks";
    } else if (S_ISREG(st.st_mode)) {
      what << test::ReadFile(entry.path());
    }
    tree[fs::relative(entry.path(), top).string()] = what.str();
  }
  return tree;
}

}  // namespace morlaven::e2e
