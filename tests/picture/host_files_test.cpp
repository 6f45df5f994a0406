// The picture command's files: inputs read only when regular (a FIFO
// refused at once, never waited on), outputs made under a name of their own
// beside the target and renamed over it, a planted link never written
// through, nothing left behind by a failure.
#include "picture/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "picture/snapshot_text.h"
#include "tests/support/temp_dir.h"

namespace morlaven::picture {
namespace {

namespace fs = std::filesystem;

std::string ErrorOf(const std::function<void()>& act) {
  try {
    act();
  } catch (const PictureError& e) {
    return e.what();
  }
  return "";
}

TEST(PictureHostFiles, ReadsRegularFilesInPiecesAndRefusesTheRest) {
  test::TempDir dir("picture-read");
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  dir.Write("big", big);
  EXPECT_EQ(ReadWholeHostFile(dir.Path("big")), big);
  dir.Write("empty", "");
  EXPECT_EQ(ReadWholeHostFile(dir.Path("empty")), "");

  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { ReadWholeHostFile(fifo); }),
            "cannot read " + fifo + ": a FIFO, not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ErrorOf([&] { ReadWholeHostFile(dir.path()); }),
            "cannot read " + dir.path().string() +
                ": a directory, not a regular file");
  EXPECT_EQ(ErrorOf([] { ReadWholeHostFile("/dev/null"); }),
            "cannot read /dev/null: a device, not a regular file");
  EXPECT_EQ(ErrorOf([&] { ReadWholeHostFile(dir.Path("none")); }),
            "cannot read " + dir.Path("none").string() +
                ": No such file or directory");
}

TEST(PictureHostFiles, WritesBesideTheTargetAndRenamesOver) {
  test::TempDir dir("picture-write");
  const std::string out = dir.Path("out.png");
  // A planted link at the old fixed name, and the target itself a link:
  // neither is written through; the target becomes a file of its own.
  dir.Write("victim", "keep me");
  fs::create_symlink(dir.Path("victim"), out + ".part");
  fs::create_symlink(dir.Path("victim"), out);
  WriteHostFile(out, "picture");
  EXPECT_EQ(dir.Read("victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(out));
  EXPECT_EQ(dir.Read("out.png"), "picture");
  EXPECT_EQ(test::Entries(dir.path()),
            (std::vector<std::string>{"out.png", "out.png.part", "victim"}));
  // Written again: replaced whole, mode 0666 less the umask.
  const mode_t mask = ::umask(022);
  WriteHostFile(out, "second");
  ::umask(mask);
  EXPECT_EQ(dir.Read("out.png"), "second");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0644));
}

TEST(PictureHostFiles, AFailedWriteLeavesNothingBehind) {
  test::TempDir dir("picture-fail");
  // A target that cannot be renamed over: a directory with a file in it.
  dir.Write("out.png/inside", "x");
  const std::string out = dir.Path("out.png");
  EXPECT_NE(ErrorOf([&] {
              WriteHostFile(out, "picture");
            }).find("cannot write " + out + ": "),
            std::string::npos);
  EXPECT_EQ(test::Entries(dir.path()), (std::vector<std::string>{"out.png"}));
  // A directory that does not exist: said, nothing made.
  EXPECT_EQ(ErrorOf([&] { WriteHostFile(dir.Path("no/out.png"), "p"); }),
            "cannot write " + dir.Path("no/out.png").string() +
                ": No such file or directory");
}

}  // namespace
}  // namespace morlaven::picture
