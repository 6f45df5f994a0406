// Screen snapshots.

#include "platform/terminal/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/display.h"
#include "tests/support/pty_presenter.h"
#include "tests/support/temp_dir.h"

namespace morlaven::platform {
namespace {

using namespace pty_test;  // NOLINT(google-build-using-namespace)

// Snapshots.

class SnapshotTest : public ::testing::Test {
 protected:
  // Declared before dir_, which is a reference into it: members are initialised in declaration
  // order, so temp_ must already exist when path() is called.
  const test::TempDir temp_{"snapshot"};
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(SnapshotTest, ExactFormatAppended) {
  SteppingPulseClock clock;
  Display display(clock);
  // Two bytes per cell, character then attribute, so row r and column c counted from 0 start at (r
  // * 80 + c) * 2. The last cell is (24 * 80 + 79) * 2 = 3998.
  uint8_t* page = display.Memory(Display::kColourSegment);
  // Row 1: "A☺▒" then code 0; row 25, column 80: █ in 4Eh.
  page[0] = 'A';
  page[1] = 0x1F;
  page[2] = 1;
  page[4] = 177;
  page[6] = 0;
  page[7] = 0x8E;
  page[3998] = 219;
  page[3999] = 0x4E;
  std::string path = (dir_ / "dump").string();
  Snapshots snapshots(path);
  snapshots.Take("pause", display, 19, 57);
  snapshots.Take("exit", display, 1, 81);

  std::string blankRow(80, ' ');
  std::string greyRow;
  for (int k = 0; k < 80; ++k) greyRow += "07";
  std::string one = "--- pause\n";
  // Four cells are written out and 76 padded, 80 in all. The fourth holds code 0, which the dump
  // shows as a space, though its attribute 8E still appears below.
  one += "A☺▒ " + std::string(76, ' ') + "\n";
  for (int r = 2; r <= 24; ++r) one += blankRow + "\n";
  one += std::string(79, ' ') + "█\n";
  one += "1F07078E" + greyRow.substr(8) + "\n";
  for (int r = 2; r <= 24; ++r) one += greyRow + "\n";
  // Two hex digits a cell: 158 digits cover the first 79 cells, and 4E is the eightieth.
  one += greyRow.substr(0, 158) + "4E\n";
  one += "cursor 19 57\n";
  std::string two = one;
  // "--- pause" is 9 characters and "cursor 19 57\n" is 13. The tail is located from the size
  // after the first replacement, which shortens the string by one.
  two.replace(0, 9, "--- exit");
  two.replace(two.size() - 13, 13, "cursor 1 81\n");
  EXPECT_EQ(test::ReadFile(path), one + two);
}

TEST_F(SnapshotTest, EmptyPathTakesNothing) {
  SteppingPulseClock clock;
  Display display(clock);
  Snapshots snapshots("");
  testing::internal::CaptureStderr();
  snapshots.Take("pause", display, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SnapshotTest, UnwritableFileReportedOnceAndTheRunGoesOn) {
  SteppingPulseClock clock;
  Display display(clock);
  // A directory of the path that does not exist; and /dev/full, whose
  // writes fail with ENOSPC.
  for (std::string path :
       {(dir_ / "none" / "dump").string(), std::string("/dev/full")}) {
    Snapshots snapshots(path);
    // Capturing starts after the constructor, so the single line counted below comes from the two
    // Take calls together. Each path gets its own Snapshots, so a failure reported for the first
    // cannot silence the second.
    testing::internal::CaptureStderr();
    snapshots.Take("pause", display, 1, 1);
    snapshots.Take("exit", display, 1, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace morlaven::platform
