#pragma once
// Failures are raised as the system's 16-bit error code: by the system's
// routines and, for the DOS services (which answer with a status and raise
// nothing), by the driver alone.

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/text.h"

namespace morlaven {

// What a failure was about, carried with its code for the one line a
// failing run writes on standard error; the screen never shows it.
struct FailureDetail {
  Text dosName;          // the DOS name the run used; empty: no file
  std::string hostPart;  // its host path, or where the lookup stopped
  std::string note;      // a remark for the line, e.g. why it failed
  // Another run installing into the same directory holds its lock: that
  // run's process id, 0 where the lock does not tell it.
  int64_t otherRun = 0;
  // Refused by a lock another program or run holds (what a later try may
  // not meet again), not by rights or the file system.
  bool locked = false;
  // What the file's host lookup adds: notes that hold for it, said after
  // `note`; a host name beside a missing file that is its name with an
  // extension; whether no such file was found; whether a directory
  // refused to have the new file written in it.
  std::vector<std::string> hints;
  std::string withExtension;
  bool missingFile = false;
  bool directoryNotWritable = false;
  // What the failed host call answered: its errno (0: none failed) and in
  // words, as the host part says it ("" where none failed).
  int hostError = 0;
  std::string reason;
  // What the run refused to follow or open: a link, or a FIFO, device,
  // socket or directory where a file is used.
  enum class Refused : uint8_t { kNothing, kLink, kNotAFile };
  Refused refused = Refused::kNothing;
};

class ErrorCode : public std::exception {
 public:
  explicit ErrorCode(int16_t code) noexcept : code_(code) {}
  ErrorCode(int16_t code, FailureDetail detail);
  int16_t code() const noexcept { return code_; }
  // The standard message of the code.
  const char* what() const noexcept override;
  // What the failure was about; null when nothing was said.
  const FailureDetail* detail() const noexcept { return detail_.get(); }

 private:
  int16_t code_;
  std::shared_ptr<const FailureDetail> detail_;
};

[[noreturn]] void Raise(int16_t code);
[[noreturn]] void Raise(int16_t code, FailureDetail detail);
// Raises `failure` again with all that is known of the file it was about,
// unless it names one already; a note it carries is kept (`about`'s note,
// if any, follows the failure's own).
[[noreturn]] void RaiseAbout(const ErrorCode& failure, FailureDetail about);

// Runs `body`; an allocation failure in it is raised as "Out of memory"
// (7), as every failure is raised as its code.
template <typename Body>
decltype(auto) OutOfMemoryAsCode(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Raise(7);
  }
}

// The standard message shown by the fatal report ("Unprintable error" for a
// code without one).
const char* StandardMessage(int16_t code) noexcept;

namespace err {
inline constexpr int16_t kIllegalFunctionCall = 5;
inline constexpr int16_t kOverflow = 6;
inline constexpr int16_t kOutOfMemory = 7;
inline constexpr int16_t kDivisionByZero = 11;
inline constexpr int16_t kOutOfStringSpace = 14;
inline constexpr int16_t kDeviceTimeout = 24;
inline constexpr int16_t kDeviceFault = 25;
inline constexpr int16_t kOutOfPaper = 27;
inline constexpr int16_t kBadFileNameOrNumber = 52;
inline constexpr int16_t kFileNotFound = 53;
inline constexpr int16_t kFileAlreadyOpen = 55;
inline constexpr int16_t kDeviceIoError = 57;
inline constexpr int16_t kDiskFull = 61;
inline constexpr int16_t kInputPastEnd = 62;
inline constexpr int16_t kBadFileName = 64;
inline constexpr int16_t kTooManyFiles = 67;
inline constexpr int16_t kDeviceUnavailable = 68;
inline constexpr int16_t kPermissionDenied = 70;
inline constexpr int16_t kDiskNotReady = 71;
inline constexpr int16_t kDiskMediaError = 72;
inline constexpr int16_t kPathFileAccessError = 75;
inline constexpr int16_t kPathNotFound = 76;
}  // namespace err

}  // namespace morlaven
