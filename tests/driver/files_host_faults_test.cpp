// Failures only another process can meet: a read error injected by strace,
// a full private tmpfs, a full directory, a read-only mount, and an
// unprivileged user. The probe program works through the file services.

#include <cstdio>
#include <cstdlib>

#include "tests/support/files_fixture.h"

namespace morlaven::testing_files {
namespace {

// The shell command's standard output, or "(failed)".
std::string RunShell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(failed)";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool Works(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char* real = ::realpath(tree.root().c_str(), nullptr);
    root = real;
    std::free(real);
    tree.MakeDir("c");
  }
  // The probe on drive C: = DIR with its current directory DIR.
  static std::string Probe(const std::string& dir, const std::string& command,
                           const std::string& name,
                           const std::string& count = "") {
    return std::string(FILES_PROBE) + " " + Quote(dir) + " " + Quote(dir) +
           " " + command + " " + Quote(name) + " " + count;
  }

  TempTree tree;
  std::string root;
};

TEST_F(HostFaults, AReadErrorIsADeviceError) {
  if (!test::ToolPresent("strace")) GTEST_SKIP() << "strace is not installed";
  tree.Write("c/MONG", std::string(1000, 'm'));
  const std::string dir = root + "/c";
  EXPECT_EQ(RunShell(Probe(dir, "read", "MONG")), "ok 1000");
  // LeakSanitizer cannot run under ptrace; the sanitized build skips it here.
  EXPECT_EQ(
      RunShell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P " +
               Quote(dir + "/MONG") +
               " -e trace=read -e inject=read:error=EIO " +
               Probe(dir, "read", "MONG")),
      "error 57");
}

// Refusals that only a race makes, injected by strace into the calls on one
// file: the file refused right after the create (access denied, or not
// permitted), a create whose directory went away, and a read, write or
// close refused with no more handles. The file is opened relative to its
// directory's descriptor and looked at on its own (fstat), so the faults
// go into those looks; whether another process holds a lock is read from
// the kernel's list, which no race of a probe lock can upset.
TEST_F(HostFaults, RefusalsMetInARaceAreClassifiedByTheRules) {
  if (!test::ToolPresent("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    const char* command;
    const char* inject;  // syscall:error=E[:when=N]
    const char* expected;
    const char* existing = nullptr;  // the file's bytes; none when null
  };
  const Case cases[] = {
      {"second open denied, writing", "create",
       "newfstatat:error=EACCES:when=2", "error 67"},
      {"second open not permitted, writing", "create",
       "newfstatat:error=EPERM:when=2", "error 67"},
      {"second open denied, binary", "binary", "newfstatat:error=EACCES:when=2",
       "error 75"},
      {"second open not permitted, appending", "append",
       "newfstatat:error=EPERM:when=2", "error 75"},
      {"create path not found, writing", "create", "newfstatat:error=ENOTDIR",
       "error 67"},
      {"create path not found, binary", "binary", "newfstatat:error=ENOTDIR",
       "error 75"},
      {"read, no more handles", "read", "read:error=EMFILE", "error 75", "x"},
      {"write, no more handles", "append", "write:error=EMFILE", "error 75",
       "x"},
      {"close, no more handles", "read", "close:error=EMFILE", "error 75", "x"},
      // Appending that only write access could open: closed again, 75.
      {"appending retried with write access", "append",
       "newfstatat:error=EACCES:when=1", "error 75", ""},
  };
  const std::string dir = root + "/c";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing != nullptr) {
      tree.Write("c/FILE", c.existing);
    } else {
      ::unlink((dir + "/FILE").c_str());
    }
    const std::string call =
        std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    // LeakSanitizer cannot run under ptrace.
    EXPECT_EQ(RunShell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "
                       "/dev/null -P " +
                       Quote(dir + "/FILE") + " -e trace=" + call +
                       " -e inject=" + c.inject + " " +
                       Probe(dir, c.command, "FILE", "20")),
              c.expected);
    if (c.existing != nullptr) {
      EXPECT_EQ(tree.Read("c/FILE"), c.existing);
    }
  }
}

class PrivateMount : public HostFaults {
 protected:
  void SetUp() override {
    HostFaults::SetUp();
    if (!Works("unshare -m true")) {
      GTEST_SKIP() << "no private mount namespaces here";
    }
    tree.MakeDir("m");
    mount = root + "/m";
  }
  // `script` runs in a private mount namespace with a tmpfs of `options`
  // on $M and the probe as $P (drive C: = $M).
  std::string InTmpfs(const std::string& options, const std::string& script) {
    const std::string body = "M=" + Quote(mount) + "; P=\"" + FILES_PROBE +
                             " $M $M\"; mount -t tmpfs -o " + options +
                             " none \"$M\" && " + script;
    return RunShell("unshare -m sh -c " + Quote(body));
  }
  std::string mount;
};

TEST_F(PrivateMount, AFullDiskRaisesDiskFullWithTheBytesWrittenKept) {
  // The day file's copy runs out of room: 61, and the file holds exactly
  // the pattern's first bytes, as many as fitted.
  const std::string out =
      InTmpfs("size=64k",
              "$P fill MORLAVEN 200000; wc -c < \"$M/MORLAVEN\"; "
              "head -c 65536 \"$M/MORLAVEN\" | tr -d a-z | wc -c");
  EXPECT_EQ(out, "error 61\n65536\n0");
  // The replacement keeps the old welcome file when the disk fills.
  const std::string replaced =
      InTmpfs("size=64k",
              "printf old > \"$M/MORLAVEN\"; $P replace MORLAVEN. 200000; "
              "cat \"$M/MORLAVEN\"; echo; ls \"$M\"");
  EXPECT_EQ(replaced, "error 61\nold\nMORLAVEN");
}

TEST_F(PrivateMount, AFullDirectoryCannotTakeANewEntry) {
  const std::string out = InTmpfs("size=1m,nr_inodes=2",
                                  "$P create FIRST; $P create SECOND; $P "
                                  "binary THIRD; $P append FOURTH; ls "
                                  "\"$M\"");
  EXPECT_EQ(out, "ok\nerror 67\nerror 67\nerror 67\nFIRST");
}

TEST_F(PrivateMount, AReadOnlyMountIsAWriteProtectedDisk) {
  // Opening for binary access opens for reading, as on a write-protected
  // disk; the write that follows is refused (70).
  const std::string out = InTmpfs(
      "size=1m",
      "printf welcome > \"$M/MORLAVEN\" && mount -o remount,ro \"$M\" && "
      "$P read MORLAVEN; $P checkdelete MORLAVEN.; $P delete MORLAVEN.; "
      "$P create NEW; $P binary MORLAVEN; $P fill MORLAVEN 10; "
      "$P replace MORLAVEN. 10; cat \"$M/MORLAVEN\"");
  EXPECT_EQ(out,
            "ok 7\nerror 70\nerror 70\nerror 70\nok\nerror 70\nerror "
            "70\nwelcome");
}

class Unprivileged : public HostFaults {
 protected:
  void SetUp() override {
    HostFaults::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
    if (!test::ToolPresent("setpriv")) GTEST_SKIP() << "setpriv is missing";
    if (!Works(kAsNobody + std::string(" true"))) {
      GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    if (!Works(kAsNobody + std::string(" test -x ") + FILES_PROBE)) {
      GTEST_SKIP() << "the probe is not reachable for other users";
    }
  }
  static constexpr const char* kAsNobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups";
};

TEST_F(Unprivileged, PermissionsRefusedByTheHostAreAccessErrors) {
  tree.Write("c/SECRET", "root only", 0600);
  tree.MakeDir("c/LOCKED", 0555);
  tree.Write("c/LOCKED/MORLAVEN", "old", 0666);
  const std::string dir = root + "/c";
  const std::string as = std::string(kAsNobody) + " ";
  EXPECT_EQ(RunShell(as + Probe(dir, "read", "SECRET")), "error 75");
  EXPECT_EQ(RunShell(as + Probe(dir, "binary", "SECRET")), "error 75");
  // A directory that cannot be written: nothing can be created or removed.
  EXPECT_EQ(RunShell(as + Probe(dir, "create", "LOCKED\\NEW")), "error 75");
  EXPECT_EQ(RunShell(as + Probe(dir, "checkdelete", "LOCKED\\MORLAVEN.")),
            "error 75");
  EXPECT_EQ(RunShell(as + Probe(dir, "delete", "LOCKED\\MORLAVEN.")),
            "error 75");
  EXPECT_EQ(RunShell(as + Probe(dir, "replace", "LOCKED\\MORLAVEN.", "10")),
            "error 75");
  EXPECT_EQ(tree.Read("c/LOCKED/MORLAVEN"), "old");
  EXPECT_EQ(tree.Entries("c/LOCKED"), "MORLAVEN");
  // A file it may write in a directory it may not: the file is reused.
  EXPECT_EQ(RunShell(as + Probe(dir, "append", "LOCKED\\MORLAVEN", "3")), "ok");
  EXPECT_EQ(tree.Read("c/LOCKED/MORLAVEN"), "oldabc");
}

}  // namespace
}  // namespace morlaven::testing_files
