// The error code a failure is raised as: its standard message, as the
// fatal report shows it, for every code the contract names and any other;
// what the failure was about carried with it; an allocation failure raised
// as the code of "Out of memory".

#include "platform/error.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

namespace morlaven {
namespace {

TEST(ErrorCodeTest, EveryCodeShowsItsStandardMessage) {
  // The system's own texts, spelling included.
  const std::pair<int16_t, const char*> messages[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {11, "Division by zero"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (const auto& [code, text] : messages) {
    EXPECT_STREQ(StandardMessage(code), text) << code;
    EXPECT_STREQ(ErrorCode(code).what(), text) << code;
  }
  for (int code : {0, 1, 4, 54, 77, 255, -1, -32768, 32767}) {
    EXPECT_STREQ(StandardMessage(static_cast<int16_t>(code)),
                 "Unprintable error")
        << code;
  }
}

TEST(ErrorCodeTest, WhatAFailureWasAboutTravelsWithItsCode) {
  FailureDetail detail;
  detail.dosName = "C:\\BBS\\DAYS\\SUNG";
  detail.hostPart = "/srv/bbs/days/SunG";
  detail.hostError = 5;
  try {
    Raise(err::kDeviceIoError, detail);
    FAIL() << "not raised";
  } catch (const ErrorCode& failure) {
    EXPECT_EQ(failure.code(), 57);
    ASSERT_NE(failure.detail(), nullptr);
    EXPECT_EQ(failure.detail()->hostPart, "/srv/bbs/days/SunG");
    // A copy carries the same detail.
    const ErrorCode copy = failure;
    EXPECT_EQ(copy.detail()->dosName, "C:\\BBS\\DAYS\\SUNG");
    EXPECT_EQ(copy.detail()->hostError, 5);
  }
  try {
    Raise(err::kFileNotFound);
    FAIL() << "not raised";
  } catch (const ErrorCode& failure) {
    EXPECT_EQ(failure.code(), 53);
    EXPECT_EQ(failure.detail(), nullptr) << "nothing was said";
  }
}

TEST(ErrorCodeTest, AnAllocationFailureIsOutOfMemory) {
  int code = 0;
  try {
    OutOfMemoryAsCode([]() -> int { throw std::bad_alloc(); });
  } catch (const ErrorCode& failure) {
    code = failure.code();
  }
  EXPECT_EQ(code, 7);
  EXPECT_EQ(OutOfMemoryAsCode([] { return 42; }), 42);
  // Any other failure goes through as it is.
  int passed = 0;
  try {
    OutOfMemoryAsCode([]() -> int { Raise(err::kDiskFull); });
  } catch (const ErrorCode& failure) {
    passed = failure.code();
  }
  EXPECT_EQ(passed, 61);
}

}  // namespace
}  // namespace morlaven
