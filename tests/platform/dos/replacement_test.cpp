// The welcome file's replacement on a real tree (the tests run as root):
// the temporary file made beside the welcome file, committed over it with
// its spelling, owner and mode kept, or abandoned with the welcome file
// untouched; what is answered when something is in its way, another run
// installs, or the commit fails; the lines it gives.

#include "platform/dos/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/dos/dos_files.h"
#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {
namespace {

using platform::DosFile;
using platform::DosFileSystem;
using platform::DosOperation;
using platform::DosReport;
using platform::HostLookup;
using platform::Replacement;

constexpr uid_t kBoardUser = 47410;
constexpr gid_t kBoardGroup = 47411;

class ReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("c");
    tree.MakeDir("c/BBS");
    tree.Write("c/BBS/Morlaven", "old welcome", 0640);
    ASSERT_EQ(
        ::chown(tree.Path("c/BBS/Morlaven").c_str(), kBoardUser, kBoardGroup),
        0);
    platform::DriveMap map;
    map.hostDirs['C' - 'A'] = tree.Path("c");
    dos = std::make_unique<DosFileSystem>(map, tree.Path("c"));
  }

  // The replacement of C:\BBS\MORLAVEN, with `bytes` written to it.
  DosReport Make(std::unique_ptr<Replacement>& replacement, HostLookup& lookup,
                 const std::string& bytes = "") {
    std::unique_ptr<DosFile> file;
    const DosReport report =
        dos->CreateReplacement(kWelcome, replacement, file, lookup);
    if (report != DosReport::kOk) return report;
    EXPECT_TRUE(file->Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size())
                    .ok());
    EXPECT_TRUE(file->Close().ok());
    return report;
  }

  static constexpr const char* kWelcome = "C:\\BBS\\MORLAVEN";
  const std::string temp = "c/BBS/MORLAVEN.$$$";
  TempTree tree;
  std::unique_ptr<DosFileSystem> dos;
};

TEST_F(ReplacementTest, MadeBesideTheWelcomeFileThenCommittedOrAbandoned) {
  std::unique_ptr<Replacement> replacement;
  HostLookup lookup;
  ASSERT_EQ(Make(replacement, lookup), DosReport::kOk);
  EXPECT_EQ(replacement->fullName(), "C:\\BBS\\MORLAVEN.$$$");
  EXPECT_EQ(replacement->hostPath(), tree.Path(temp));
  EXPECT_EQ(tree.Read(temp), "");
  EXPECT_EQ(lookup.hostPath, tree.Path("c/BBS/Morlaven"));
  // Opened again, it is the same file.
  std::unique_ptr<DosFile> again;
  ASSERT_TRUE(replacement->Open(again).ok());
  const std::string bytes = "new welcome";
  ASSERT_TRUE(
      again->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
          .ok());
  ASSERT_TRUE(again->Close().ok());
  EXPECT_EQ(tree.Read(temp), bytes);

  // Committed: the host entry keeps its spelling, owner, group and mode.
  EXPECT_EQ(replacement->Commit(), DosReport::kOk);
  EXPECT_EQ(tree.Entries("c/BBS"), "Morlaven");
  EXPECT_EQ(tree.Read("c/BBS/Morlaven"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("c/BBS/Morlaven").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBoardUser);
  EXPECT_EQ(st.st_gid, kBoardGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(dos->warnings().empty());
  // Discarded after the commit: nothing happens.
  replacement->Discard();
  EXPECT_EQ(tree.Read("c/BBS/Morlaven"), bytes);

  // Abandoned, by Discard or by its end: the welcome file is untouched and
  // the temporary file gone.
  for (bool discard : {true, false}) {
    std::unique_ptr<Replacement> abandoned;
    ASSERT_EQ(Make(abandoned, lookup, "never installed"), DosReport::kOk);
    EXPECT_TRUE(tree.Exists(temp));
    if (discard) abandoned->Discard();
    abandoned.reset();
    EXPECT_EQ(tree.Entries("c/BBS"), "Morlaven") << discard;
    EXPECT_EQ(tree.Read("c/BBS/Morlaven"), bytes) << discard;
  }
}

TEST_F(ReplacementTest, AWelcomeFileThroughALinkOrGoneIsMadeWhereItBelongs) {
  // Through a link of root's the target is replaced and the link stays.
  tree.MakeDir("c/BBS/real");
  tree.Write("c/BBS/real/welcome", "linked");
  ::unlink(tree.Path("c/BBS/Morlaven").c_str());
  ASSERT_EQ(::symlink("real/welcome", tree.Path("c/BBS/Morlaven").c_str()), 0);
  std::unique_ptr<Replacement> linked;
  HostLookup lookup;
  ASSERT_EQ(Make(linked, lookup, "through the link"), DosReport::kOk);
  EXPECT_EQ(linked->hostPath(), tree.Path("c/BBS/real/MORLAVEN.$$$"));
  ASSERT_EQ(linked->Commit(), DosReport::kOk);
  EXPECT_EQ(tree.Read("c/BBS/real/welcome"), "through the link");
  struct stat st {};
  ASSERT_EQ(::lstat(tree.Path("c/BBS/Morlaven").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(tree.Entries("c/BBS/real"), "welcome");

  // No welcome file yet, or one gone before the commit: made under the
  // DOS name in upper case.
  ::unlink(tree.Path("c/BBS/Morlaven").c_str());
  std::unique_ptr<Replacement> first;
  ASSERT_EQ(Make(first, lookup, "first"), DosReport::kOk);
  ASSERT_EQ(first->Commit(), DosReport::kOk);
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "first");
  std::unique_ptr<Replacement> gone;
  ASSERT_EQ(Make(gone, lookup, "afresh"), DosReport::kOk);
  ::unlink(tree.Path("c/BBS/MORLAVEN").c_str());
  ASSERT_EQ(gone->Commit(), DosReport::kOk);
  EXPECT_EQ(tree.Read("c/BBS/MORLAVEN"), "afresh");
}

TEST_F(ReplacementTest, WhatIsInTheWayOfTheTemporaryFile) {
  // A stale one of this user's is emptied and used; a planted link is
  // removed, never followed.
  tree.Write(temp, "stale", 0600);
  tree.Write("c/outside", "outside");
  std::unique_ptr<Replacement> replacement;
  HostLookup lookup;
  ASSERT_EQ(Make(replacement, lookup), DosReport::kOk);
  EXPECT_EQ(tree.Read(temp), "");
  replacement.reset();
  ASSERT_EQ(::symlink("../outside", tree.Path(temp).c_str()), 0);
  ASSERT_EQ(Make(replacement, lookup, "x"), DosReport::kOk);
  EXPECT_EQ(tree.Read("c/outside"), "outside");
  struct stat st {};
  ASSERT_EQ(::lstat(tree.Path(temp).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Another run installing holds the temporary file: 70, naming it.
  HostLookup second;
  std::unique_ptr<Replacement> other;
  EXPECT_EQ(Make(other, second), DosReport::kCoded);
  EXPECT_EQ(second.code, 70);
  EXPECT_EQ(second.otherRun, ::getpid());
  EXPECT_EQ(second.note, "another run is installing (process " +
                             std::to_string(::getpid()) + ")");
  EXPECT_EQ(other, nullptr);
  replacement.reset();

  // A directory in the way: 75, about the temporary file.
  ASSERT_EQ(::mkdir(tree.Path(temp).c_str(), 0755), 0);
  HostLookup blocked;
  EXPECT_EQ(Make(other, blocked), DosReport::kCoded);
  EXPECT_EQ(blocked.code, 75);
  EXPECT_EQ(blocked.note, "a directory is in the way of the temporary file");
  EXPECT_EQ(blocked.aboutName, "C:\\BBS\\MORLAVEN.$$$");
  EXPECT_EQ(blocked.aboutPath, tree.Path(temp));
  EXPECT_EQ(tree.Read("c/BBS/Morlaven"), "old welcome");
}

TEST_F(ReplacementTest, AWelcomeFileThatCannotBeReplacedIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    bool directory;
    platform::OpenRefusal::Why why;
  };
  const Case cases[] = {
      {"read-only", 0440, false, platform::OpenRefusal::Why::kNone},
      {"a directory", 0755, true, platform::OpenRefusal::Why::kNotAFile},
  };
  for (const Case& c : cases) {
    ::unlink(tree.Path("c/BBS/Morlaven").c_str());
    if (c.directory) {
      tree.MakeDir("c/BBS/Morlaven", c.mode);
    } else {
      tree.Write("c/BBS/Morlaven", "old welcome", c.mode);
    }
    std::unique_ptr<Replacement> replacement;
    HostLookup lookup;
    EXPECT_EQ(Make(replacement, lookup), DosReport::kAccessDenied) << c.what;
    EXPECT_EQ(lookup.refusal.why, c.why) << c.what;
    EXPECT_FALSE(tree.Exists(temp)) << c.what;
  }
}

TEST_F(ReplacementTest, ACommitThatFailsRemovesTheTemporaryFile) {
  struct Case {
    DosOperation operation;
    int16_t code;
  };
  const Case cases[] = {{DosOperation::kSync, 25}, {DosOperation::kRename, 27}};
  for (const Case& c : cases) {
    dos->SetFaultHook([&](DosOperation operation, const std::string&) {
      return operation == c.operation ? c.code : int16_t{0};
    });
    std::unique_ptr<Replacement> replacement;
    HostLookup lookup;
    ASSERT_EQ(Make(replacement, lookup, "never installed"), DosReport::kOk);
    EXPECT_EQ(replacement->Commit(), DosReport::kDeviceError) << c.code;
    EXPECT_EQ(replacement->lookup().code, c.code);
    EXPECT_EQ(tree.Entries("c/BBS"), "Morlaven") << c.code;
    EXPECT_EQ(tree.Read("c/BBS/Morlaven"), "old welcome") << c.code;
  }
  // At the temporary file's making: nothing is made.
  dos->SetFaultHook([](DosOperation operation, const std::string&) {
    return operation == DosOperation::kCreate ? int16_t{24} : int16_t{0};
  });
  std::unique_ptr<Replacement> replacement;
  HostLookup lookup;
  EXPECT_EQ(Make(replacement, lookup), DosReport::kDeviceError);
  EXPECT_EQ(lookup.code, 24);
  EXPECT_EQ(tree.Entries("c/BBS"), "Morlaven");
}

TEST(ReplacementLines, WhatTheWarningsAndNotesSay) {
  EXPECT_EQ(platform::AnotherRunNote(0), "another run is installing");
  EXPECT_EQ(platform::AnotherRunNote(42),
            "another run is installing (process 42)");
  EXPECT_EQ(platform::NotKeptWarning("/srv/bbs/MORLAVEN", {0, 0, 0640},
                                     {47410, 0, 0600}),
            "morlaven: warning: the new welcome file /srv/bbs/MORLAVEN could "
            "not keep the old one's owner and mode: it is owned by "
            "47410:root with mode 0600, the old one was owned by root:root "
            "with mode 0640; the board may no longer read it (run as root, "
            "or as root with CAP_CHOWN)");
  EXPECT_NE(platform::DirectoryFlushWarning("/srv/bbs", EIO).find("/srv/bbs"),
            std::string::npos);
}

}  // namespace
}  // namespace morlaven::testing_files
