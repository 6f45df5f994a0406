// Replacing the welcome file: the temporary file beside the host entry, the
// commit that keeps spelling, mode, owner and symlinks, and every way the
// old file survives a failure.

#include <unistd.h>

#include <csignal>

#include "driver/messages.h"
#include "platform/signals.h"
#include "tests/support/files_fixture.h"

namespace morlaven::testing_files {
namespace {

constexpr const char* kTemp = "MORLAVEN.$$$";

// What InstallDay does around the copy: the temporary file as slot 2, then
// again for appending as slot 1, closed.
void WriteReplacement(driver::FileServices& files, const std::string& dest,
                      const std::string& copy, const std::string& credit) {
  files.CreateReplacement(dest, 2);
  Write(files, 2, copy);
  files.CloseAll();
  files.OpenReplacementForAppending(1);
  files.WriteLine(1, credit);
  files.CloseAll();
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST_F(FilesTest, CommitKeepsSpellingModeAndOwner) {
  tree.Write("c/BBS/morlaven", "old welcome", 0640);
  // Another owner where this process may set one (root); else its own.
  const bool otherOwner =
      ::chown(tree.Path("c/BBS/morlaven").c_str(), 65534, 65534) == 0;
  const struct stat before = StatOf(tree.Path("c/BBS/morlaven"));
  files->CreateReplacement("C:\\BBS\\MORLAVEN.", 2);
  // The temporary file lies beside the welcome file, which is untouched.
  EXPECT_EQ(tree.Entries("c/BBS"), std::string(kTemp) + " morlaven");
  EXPECT_EQ(tree.Read("c/BBS/morlaven"), "old welcome");
  Write(*files, 2, "day\x1A");
  files->CloseAll();
  files->OpenReplacementForAppending(1);
  files->WriteLine(1, "CREDIT");
  files->CloseAll();
  EXPECT_EQ(tree.Read("c/BBS/morlaven"), "old welcome");
  files->CommitReplacement();
  EXPECT_EQ(tree.Entries("c/BBS"), "morlaven");
  EXPECT_EQ(tree.Read("c/BBS/morlaven"), "dayCREDIT\r\n");
  const struct stat st = StatOf(tree.Path("c/BBS/morlaven"));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);
  if (otherOwner) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

TEST_F(FilesTest, CommitReplacesTheTargetOfASymlink) {
  tree.MakeDir("real");
  tree.Write("real/welcome.ans", "old", 0604);
  ASSERT_EQ(
      ::symlink("../../real/welcome.ans", tree.Path("c/BBS/MORLAVEN").c_str()),
      0);
  files->CreateReplacement("\\BBS\\MORLAVEN.", 2);
  EXPECT_TRUE(tree.Exists(std::string("real/") + kTemp));
  EXPECT_FALSE(tree.Exists(std::string("c/BBS/") + kTemp));
  Write(*files, 2, "new");
  files->CloseAll();
  files->CommitReplacement();
  EXPECT_TRUE(S_ISLNK(StatOf(tree.Path("c/BBS/MORLAVEN")).st_mode));
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "new");
  EXPECT_EQ(tree.Entries("real"), "welcome.ans");
  EXPECT_EQ(StatOf(tree.Path("real/welcome.ans")).st_mode & 07777, 0604u);
}

TEST_F(FilesTest, DiscardLeavesTheOldFileByteForByte) {
  const std::string old("\x1B[0mold\x1A\0\xFF", 9);
  tree.Write("c/BBS/MORLAVEN", old);
  WriteReplacement(*files, "MORLAVEN.", "half a cop", "y");
  files->DiscardReplacement();
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), old);

  // Without a commit the file services remove it when they end.
  files->CreateReplacement("MORLAVEN.", 2);
  Write(*files, 2, std::string(100000, 'x'));
  files.reset();
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), old);
}

TEST_F(FilesTest, AStaleTemporaryFileIsOverwritten) {
  tree.Write("c/BBS/MORLAVEN", "old");
  tree.Write(std::string("c/BBS/") + kTemp, "stale from a killed run", 0444);
  WriteReplacement(*files, "MORLAVEN.", "new", "credit");
  files->CommitReplacement();
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "newcredit\r\n");

  // A stale name that is a symlink is replaced, not followed.
  tree.Write("victim", "victim");
  ASSERT_EQ(::symlink(tree.Path("victim").c_str(),
                      tree.Path(std::string("c/BBS/") + kTemp).c_str()),
            0);
  WriteReplacement(*files, "MORLAVEN.", "newer", "credit");
  files->CommitReplacement();
  EXPECT_EQ(tree.Read("victim"), "victim");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "newercredit\r\n");
}

TEST_F(FilesTest, AWelcomeFileThatVanishedIsCreated) {
  tree.Write("c/BBS/morlaven", "old");
  WriteReplacement(*files, "MORLAVEN.", "new", "credit");
  ::unlink(tree.Path("c/BBS/morlaven").c_str());
  files->CommitReplacement();
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "newcredit\r\n");
}

TEST_F(FilesTest, ReplacementFailures) {
  tree.Write("c/BBS/MORLAVEN", "old");
  EXPECT_EQ(CodeOf([&] { files->CreateReplacement("NODIR\\MORLAVEN.", 2); }),
            err::kPathNotFound);
  EXPECT_EQ(CodeOf([&] { files->CreateReplacement("MOR+LAVEN", 2); }),
            err::kBadFileName);
  EXPECT_EQ(CodeOf([&] { files->OpenReplacementForAppending(1); }),
            err::kBadFileNameOrNumber);  // none was created
  files->OpenForReading("MORLAVEN", 2);
  EXPECT_EQ(CodeOf([&] { files->CreateReplacement("X", 2); }),
            err::kFileAlreadyOpen);  // slot in use
  files->CloseAll();
  // A failing write keeps the old file; the temporary file goes at discard.
  dos->SetFaultHook(
      [](platform::DosOperation operation, const std::string&) -> int16_t {
        return operation == platform::DosOperation::kWrite ? err::kDeviceFault
                                                           : int16_t{0};
      });
  files->CreateReplacement("MORLAVEN.", 2);
  Write(*files, 2, "new");
  EXPECT_EQ(CodeOf([&] { files->CloseAll(); }), err::kDeviceFault);
  files->DiscardReplacement();
  // A failing flush to disk removes the temporary file at once.
  dos->SetFaultHook(
      [](platform::DosOperation operation, const std::string&) -> int16_t {
        return operation == platform::DosOperation::kSync ? err::kDeviceIoError
                                                          : int16_t{0};
      });
  WriteReplacement(*files, "MORLAVEN.", "new", "credit");
  EXPECT_EQ(CodeOf([&] { files->CommitReplacement(); }), err::kDeviceIoError);
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "old");
}

// A device-level fault at each host operation of the replacement (the
// seam's code in place of the host's answer) is raised as that code by the
// step that meets it; the old file stays and no temporary file is left.
TEST_F(FilesTest, EachStepOfTheReplacementRaisesTheSeamsCode) {
  using platform::DosOperation;
  struct Case {
    const char* what;
    DosOperation operation;
    int nth;  // the operation's nth call on the temporary file that fails
    int16_t code;
  };
  const Case cases[] = {
      {"making it", DosOperation::kCreate, 1, err::kDeviceTimeout},
      {"opening it as it is made", DosOperation::kOpen, 1, err::kDeviceFault},
      {"opening it again for appending", DosOperation::kOpen, 2,
       err::kOutOfPaper},
      {"flushing it", DosOperation::kSync, 1, err::kDiskMediaError},
      {"renaming it", DosOperation::kRename, 1, err::kDeviceIoError},
  };
  tree.Write("c/BBS/MORLAVEN", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    dos->SetFaultHook([&c, &calls](DosOperation operation,
                                   const std::string& hostPath) -> int16_t {
      const bool temporary = hostPath.find(kTemp) != std::string::npos ||
                             operation == DosOperation::kRename;
      if (operation != c.operation || !temporary) return 0;
      return ++calls == c.nth ? c.code : int16_t{0};
    });
    EXPECT_EQ(CodeOf([&] {
                WriteReplacement(*files, "MORLAVEN.", "new", "credit");
                files->CommitReplacement();
              }),
              c.code);
    files->CloseAllQuietly();
    files->DiscardReplacement();
    EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
    EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "old");
  }
}

// What is in the way of the temporary file: a link planted under its name
// is removed, never followed, and the file made; a directory is not removed
// and refuses the run (75), its line naming the temporary file and why.
TEST_F(FilesTest, WhatIsInTheWayOfTheTemporaryFile) {
  tree.Write("c/BBS/MORLAVEN", "old");
  tree.Write("elsewhere", "kept");
  const std::string temporary = tree.Path(std::string("c/BBS/") + kTemp);
  ASSERT_EQ(::symlink(tree.Path("elsewhere").c_str(), temporary.c_str()), 0);
  WriteReplacement(*files, "MORLAVEN.", "new", "credit");
  files->CommitReplacement();
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "newcredit\r\n");
  EXPECT_EQ(tree.Read("elsewhere"), "kept");

  tree.MakeDir(std::string("c/BBS/") + kTemp);
  std::string line;
  try {
    files->CreateReplacement("MORLAVEN.", 2);
  } catch (const ErrorCode& failure) {
    line = driver::FailureLine(failure, driver::Activity::kInstallingDayFile);
  }
  EXPECT_EQ(line, "morlaven: Path/File access error (75): C:\\BBS\\" +
                      std::string(kTemp) + " (" + temporary +
                      ") while installing the day file; a directory is in "
                      "the way of the temporary file");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "newcredit\r\n");
}

TEST_F(FilesTest, ASignalRemovesTheTemporaryFile) {
  tree.Write("c/BBS/MORLAVEN", "old");
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::InstallSignalHandlers();
    files->CreateReplacement("MORLAVEN.", 2);
    Write(*files, 2, std::string(200000, 'n'));
    ::raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(tree.Entries("c/BBS"), "MORLAVEN");
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "old");
}

}  // namespace
}  // namespace morlaven::testing_files
