// The DOS file services on a real tree mapped as drive C: (the tests run as
// root): a DOS name found on the host whatever its case, what open, create
// and delete answer for missing files and directories, a directory, a FIFO,
// a link the rule refuses, a read-only or locked file, with the lookup each
// made; inspection only; the fault seam standing in for the device.

#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/temp_tree.h"

namespace morlaven::testing_files {
namespace {

using platform::DosAccess;
using platform::DosFile;
using platform::DosFileSystem;
using platform::DosOperation;
using platform::DosReport;
using platform::HostLookup;
using End = platform::HostLookup::End;
using Why = platform::OpenRefusal::Why;

constexpr uid_t kStranger = 47310;

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("c");
    tree.MakeDir("c/BBS");
    tree.MakeDir("c/BBS/Days");
    tree.Write("c/BBS/Days/SunG", "sunday");
    tree.Write("c/BBS/Days/sung", "sunday, lower");
    tree.Write("c/BBS/Days/mong", "monday, lower");
    tree.Write("c/BBS/Days/MONG", "monday");
    tree.Write("c/BBS/Days/SATG.TXT", "not saturday");
    tree.Write("c/BBS/Days/SATG.ANS", "not saturday either");
    tree.Write("c/BBS/Days/a-long-name", "unseen");
    tree.Write("c/BBS/RO", "read-only", 0444);
    tree.MakeDir("c/BBS/SUB");
    ASSERT_EQ(::mkfifo(tree.Path("c/BBS/FIFO").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("RO", tree.Path("c/BBS/THEIRS").c_str()), 0);
    ASSERT_EQ(::lchown(tree.Path("c/BBS/THEIRS").c_str(), kStranger, kStranger),
              0);
    ASSERT_EQ(::symlink("Days/SunG", tree.Path("c/BBS/OURS").c_str()), 0);
    platform::DriveMap map;
    map.hostDirs['C' - 'A'] = tree.Path("c");
    dos = std::make_unique<DosFileSystem>(map, tree.Path("c/BBS"));
  }

  // Opens a full name and reads what it holds ("" where it is not open).
  DosReport Open(const std::string& name, DosAccess access, HostLookup& lookup,
                 std::string* bytes = nullptr) {
    std::unique_ptr<DosFile> file;
    const DosReport report = dos->Open(name, access, false, file, lookup);
    EXPECT_EQ(file != nullptr, report == DosReport::kOk) << name;
    if (file != nullptr && bytes != nullptr && access != DosAccess::kWrite) {
      uint8_t buffer[64];
      std::size_t got = 0;
      EXPECT_TRUE(file->Read(buffer, sizeof buffer, got).ok());
      bytes->assign(reinterpret_cast<const char*>(buffer), got);
    }
    return report;
  }

  TempTree tree;
  std::unique_ptr<DosFileSystem> dos;
};

TEST_F(DosFilesTest, ANameIsFoundOnTheHostWhateverItsCase) {
  struct Case {
    const char* name;
    const char* host;  // below the tree
    const char* bytes;
  };
  // Of names that differ only in case the upper-case one wins, else the
  // first in byte order; a link of root's is followed.
  const Case cases[] = {
      {"C:\\BBS\\DAYS\\SUNG", "c/BBS/Days/SunG", "sunday"},
      {"C:\\BBS\\DAYS\\MONG", "c/BBS/Days/MONG", "monday"},
      {"C:\\BBS\\DAYS\\SATG.ANS", "c/BBS/Days/SATG.ANS", "not saturday either"},
      {"C:\\BBS\\OURS", "c/BBS/OURS", "sunday"},
  };
  for (const Case& c : cases) {
    HostLookup lookup;
    std::string bytes;
    ASSERT_EQ(Open(c.name, DosAccess::kRead, lookup, &bytes), DosReport::kOk)
        << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(lookup.end, End::kFound) << c.name;
    EXPECT_EQ(lookup.fullName, c.name);
    EXPECT_EQ(lookup.hostPath, tree.Path(c.host)) << c.name;
    EXPECT_EQ(lookup.size, static_cast<int64_t>(std::string(c.bytes).size()))
        << c.name;
    EXPECT_TRUE(lookup.plainFile) << c.name;
  }
  // Locate only looks, and says the same.
  const HostLookup located =
      dos->Locate("c:\\bbs\\days\\sung", platform::NameUse::kOpen);
  EXPECT_EQ(located.end, End::kFound);
  EXPECT_EQ(located.hostPath, tree.Path("c/BBS/Days/SunG"));
  EXPECT_EQ(located.size, 6);
  const HostLookup readOnly =
      dos->Locate("C:\\BBS\\RO", platform::NameUse::kOpen);
  EXPECT_TRUE(readOnly.readOnly);
}

TEST_F(DosFilesTest, WhatAnOpenAnswersWhereNoFileCanBeUsed) {
  struct Case {
    const char* name;
    DosAccess access;
    DosReport report;
    End end;
    const char* reached;  // below the tree; nullptr: not checked
    const char* missing;
    Why why;
  };
  const DosAccess read = DosAccess::kRead;
  const DosAccess write = DosAccess::kReadWrite;
  const Case cases[] = {
      {"C:\\BBS\\DAYS\\TUEG", read, DosReport::kFileNotFound, End::kNoSuchFile,
       "c/BBS/Days", "TUEG", Why::kNone},
      // A host name of more than eight characters is none of the files.
      {"C:\\BBS\\DAYS\\A-LONG-N", read, DosReport::kFileNotFound,
       End::kNoSuchFile, "c/BBS/Days", "A-LONG-N", Why::kNone},
      {"C:\\BBS\\NONE\\SUNG", read, DosReport::kPathNotFound,
       End::kNoSuchDirectory, "c/BBS", "NONE", Why::kNone},
      {"C:\\BBS\\RO\\SUNG", read, DosReport::kPathNotFound, End::kNotADirectory,
       "c/BBS", "RO", Why::kNone},
      {"C:\\BBS\\SUB", read, DosReport::kAccessDenied, End::kFound, nullptr, "",
       Why::kNotAFile},
      // Refused at once, never waited on for a writer.
      {"C:\\BBS\\FIFO", read, DosReport::kAccessDenied, End::kFound, nullptr,
       "", Why::kNotAFile},
      {"C:\\BBS\\THEIRS", read, DosReport::kAccessDenied, End::kFound, nullptr,
       "", Why::kLink},
      // Read-only is the owner-write bit, for root as well.
      {"C:\\BBS\\RO", write, DosReport::kAccessDenied, End::kFound, nullptr, "",
       Why::kNone},
      {"C:\\", read, DosReport::kAccessDenied, End::kFound, nullptr, "",
       Why::kNone},
      {"D:\\SUNG", read, DosReport::kPathNotFound, End::kUnmappedDrive, nullptr,
       "", Why::kNone},
  };
  for (const Case& c : cases) {
    HostLookup lookup;
    EXPECT_EQ(Open(c.name, c.access, lookup), c.report) << c.name;
    EXPECT_EQ(lookup.end, c.end) << c.name;
    if (c.reached != nullptr) {
      EXPECT_EQ(lookup.reached, tree.Path(c.reached)) << c.name;
    }
    EXPECT_EQ(lookup.missing, c.missing) << c.name;
    EXPECT_EQ(lookup.refusal.why, c.why) << c.name;
  }
  // The missing file's line can name its host namesake with an extension,
  // the first in byte order.
  HostLookup saturday;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\SATG", DosAccess::kRead, saturday),
            DosReport::kFileNotFound);
  EXPECT_EQ(saturday.withExtension, "SATG.ANS");
  HostLookup readOnly;
  EXPECT_EQ(Open("C:\\BBS\\RO", DosAccess::kRead, readOnly), DosReport::kOk);
  EXPECT_TRUE(readOnly.readOnly);
}

TEST_F(DosFilesTest, ALockOfAnotherProcessIsASharingViolation) {
  const test::LockHolder holder(tree.Path("c/BBS/Days/MONG"), true);
  ASSERT_TRUE(holder.held());
  HostLookup lookup;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\MONG", DosAccess::kRead, lookup),
            DosReport::kSharingViolation);
  EXPECT_EQ(lookup.lockHolder, holder.pid());
  HostLookup other;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\SUNG", DosAccess::kRead, other),
            DosReport::kOk);
  EXPECT_EQ(other.lockHolder, -1);
}

TEST_F(DosFilesTest, CreateMakesAMissingFileAndLeavesAnExistingOne) {
  HostLookup lookup;
  EXPECT_EQ(dos->Create("C:\\BBS\\NEW", lookup), DosReport::kOk);
  EXPECT_TRUE(tree.Exists("c/BBS/NEW"));
  EXPECT_EQ(tree.Read("c/BBS/NEW"), "");
  // An existing file (one made meanwhile) is kept as it is, whatever the
  // case of its host name.
  EXPECT_EQ(dos->Create("C:\\BBS\\DAYS\\SUNG", lookup), DosReport::kOk);
  EXPECT_EQ(tree.Read("c/BBS/Days/SunG"), "sunday");
  EXPECT_FALSE(tree.Exists("c/BBS/Days/SUNG"));

  struct Case {
    const char* name;
    DosReport report;
  };
  const Case cases[] = {
      {"C:\\BBS\\NONE\\NEW", DosReport::kPathNotFound},
      {"C:\\", DosReport::kAccessDenied},
      {"D:\\NEW", DosReport::kPathNotFound},
  };
  for (const Case& c : cases) {
    HostLookup refused;
    EXPECT_EQ(dos->Create(c.name, refused), c.report) << c.name;
  }
  EXPECT_EQ(tree.Entries("c"), "BBS");
}

TEST_F(DosFilesTest, DeleteRemovesTheMatchingPlainFilesOrNone) {
  tree.MakeDir("c/BBS/OLD");
  tree.Write("c/BBS/OLD/A.TMP", "a");
  tree.Write("c/BBS/OLD/b.tmp", "b");
  tree.Write("c/BBS/OLD/C.TXT", "c");
  tree.MakeDir("c/BBS/OLD/D.TMP");
  tree.Write("c/BBS/OLD/E.TMP", "e", 0444);
  const std::string all = "A.TMP C.TXT D.TMP E.TMP b.tmp";
  // Every match is checked before anything is removed: one read-only file
  // keeps them all.
  HostLookup lookup;
  EXPECT_EQ(dos->Delete("C:\\BBS\\OLD\\*.TMP", false, lookup),
            DosReport::kAccessDenied);
  EXPECT_EQ(lookup.hostPath, tree.Path("c/BBS/OLD/E.TMP"));
  EXPECT_TRUE(lookup.readOnly);
  EXPECT_EQ(tree.Entries("c/BBS/OLD"), all);
  ::chmod(tree.Path("c/BBS/OLD/E.TMP").c_str(), 0644);

  struct Case {
    const char* pattern;
    bool checkOnly;
    DosReport report;
    std::string left;
  };
  const Case cases[] = {
      {"C:\\BBS\\OLD\\*.TMP", true, DosReport::kOk, all},
      {"C:\\BBS\\OLD\\*.BAK", false, DosReport::kFileNotFound, all},
      {"C:\\BBS\\OLD\\D.TMP", false, DosReport::kFileNotFound, all},
      {"C:\\BBS\\NONE\\*.TMP", false, DosReport::kPathNotFound, all},
      {"C:\\BBS\\*\\A.TMP", false, DosReport::kPathNotFound, all},
      // The directory of the same name stays.
      {"C:\\BBS\\OLD\\*.TMP", false, DosReport::kOk, "C.TXT D.TMP"},
  };
  for (const Case& c : cases) {
    HostLookup deleting;
    EXPECT_EQ(dos->Delete(c.pattern, c.checkOnly, deleting), c.report)
        << c.pattern;
    EXPECT_EQ(tree.Entries("c/BBS/OLD"), c.left) << c.pattern;
  }
  // A link the rule refuses is not followed to see what it is.
  HostLookup theirs;
  EXPECT_EQ(dos->Delete("C:\\BBS\\THEIRS", false, theirs),
            DosReport::kAccessDenied);
  EXPECT_EQ(theirs.refusal.why, Why::kLink);
  EXPECT_TRUE(tree.Exists("c/BBS/THEIRS"));
  EXPECT_TRUE(tree.Exists("c/BBS/RO"));
}

TEST_F(DosFilesTest, InspectionOnlyReadsAndChangesNothing) {
  dos->SetInspectOnly();
  HostLookup lookup;
  std::string bytes;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\SUNG", DosAccess::kRead, lookup, &bytes),
            DosReport::kOk);
  EXPECT_EQ(bytes, "sunday");
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\SUNG", DosAccess::kReadWrite, lookup),
            DosReport::kAccessDenied);
  EXPECT_EQ(dos->Create("C:\\BBS\\NEW", lookup), DosReport::kAccessDenied);
  EXPECT_FALSE(tree.Exists("c/BBS/NEW"));
  EXPECT_EQ(dos->Delete("C:\\BBS\\DAYS\\SUNG", false, lookup),
            DosReport::kAccessDenied);
  EXPECT_EQ(dos->Delete("C:\\BBS\\DAYS\\SUNG", true, lookup), DosReport::kOk);
  EXPECT_TRUE(tree.Exists("c/BBS/Days/SunG"));
  std::unique_ptr<platform::Replacement> replacement;
  std::unique_ptr<DosFile> file;
  EXPECT_EQ(
      dos->CreateReplacement("C:\\BBS\\MORLAVEN", replacement, file, lookup),
      DosReport::kAccessDenied);
  EXPECT_EQ(tree.Entries("c/BBS"), "Days FIFO OURS RO SUB THEIRS");
}

TEST_F(DosFilesTest, TheFaultSeamStandsInForTheDevice) {
  std::vector<std::string> asked;
  dos->SetFaultHook([&](DosOperation operation, const std::string& path) {
    asked.push_back(path);
    switch (operation) {
      case DosOperation::kOpen:
        return path.ends_with("SunG") ? int16_t{27} : int16_t{0};
      case DosOperation::kCreate:
        return int16_t{24};
      case DosOperation::kDelete:
        return path.ends_with("MONG") ? int16_t{25} : int16_t{0};
      default:
        return int16_t{0};
    }
  });
  HostLookup open;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\SUNG", DosAccess::kRead, open),
            DosReport::kDeviceError);
  EXPECT_EQ(open.code, 27);
  EXPECT_EQ(open.hostPath, tree.Path("c/BBS/Days/SunG"));
  HostLookup create;
  EXPECT_EQ(dos->Create("C:\\BBS\\NEW", create), DosReport::kDeviceError);
  EXPECT_EQ(create.code, 24);
  EXPECT_FALSE(tree.Exists("c/BBS/NEW"));
  // Nothing is removed once one match fails.
  HostLookup remove;
  EXPECT_EQ(dos->Delete("C:\\BBS\\DAYS\\*", false, remove),
            DosReport::kDeviceError);
  EXPECT_EQ(remove.code, 25);
  EXPECT_TRUE(tree.Exists("c/BBS/Days/MONG"));
  EXPECT_TRUE(tree.Exists("c/BBS/Days/SunG"));
  EXPECT_NE(std::find(asked.begin(), asked.end(), tree.Path("c/BBS/NEW")),
            asked.end());
  // What the seam does not stand in for works.
  HostLookup other;
  EXPECT_EQ(Open("C:\\BBS\\DAYS\\MONG", DosAccess::kRead, other),
            DosReport::kOk);
}

}  // namespace
}  // namespace morlaven::testing_files
