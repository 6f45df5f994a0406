#pragma once
// The DOS file services on the host file system: the drive map, current
// drive and directories, the DOS name rules, and open, create, read, write,
// close, find and delete on host files. Host failures come back as what DOS
// reports (DosReport), which the system's file operations classify; the
// device-level errors, which DOS hands to the critical-error handler, are
// raised at once as their error codes.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

namespace morlaven::platform {

// DOS drive letters A-Z and the host directories they stand for.
struct DriveMap {
  std::array<std::string, 26> hostDirs;  // empty: the letter is not mapped

  bool Mapped(char letter) const;
  const std::string& HostDir(char letter) const;  // precondition: Mapped
};

struct DriveMapParse {
  bool ok = false;
  DriveMap map;
  std::string error;  // what is wrong, when !ok
};

// MORLAVEN_DRIVES: ';'-separated entries L=DIR. nullptr or empty: C=/.
DriveMapParse ParseDriveMap(const char* value);

// The host working directory ("/" when it cannot be found).
std::string HostWorkingDirectory();

// What a DOS call reports when it refuses.
enum class DosReport : uint8_t {
  kOk,
  kPathNotFound,
  kFileNotFound,
  kAccessDenied,      // extended error: plain access denied
  kSharingViolation,  // access denied, extended error sharing/lock violation
  kNoDirectoryEntry,  // creating: access denied, extended error directory full
  kNoMoreHandles,
  kBadName,
  kShortWrite,  // fewer bytes written than asked
  kOther,
};

enum class DosAccess : uint8_t { kRead, kWrite, kReadWrite };

enum class NameUse : uint8_t { kOpen, kDelete };

// The host operations the fault seam is asked about.
enum class DosOperation : uint8_t {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kClose,
  kDelete,
  kRename,
  kSync,
};

// The seam for the device-level errors Linux cannot produce (24, 25, 27, 72)
// and the like: called before each host operation with its host path; a
// non-zero result is raised as that error code instead.
using FaultHook =
    std::function<int16_t(DosOperation operation, const std::string& hostPath)>;

class DosFileSystem;

// One open host file with its buffer. Positions are 64-bit byte offsets.
// Reads go through read(2) in blocks of the buffer's size. Writes are
// gathered in the buffer and go through write(2) when it is flushed, a
// write of the buffer's size or more straight away; a write error is
// reported by the call that writes the bytes out.
class DosFile {
 public:
  DosFile(DosFileSystem& dos, int fd, DosAccess access, std::string hostPath);
  ~DosFile();  // closes; pending bytes are written, errors dropped
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  int64_t Length() const;
  DosReport Seek(int64_t position);
  // Reads up to `size` bytes; `got` is what was read (fewer only at the end).
  DosReport Read(uint8_t* buffer, std::size_t size, std::size_t& got) {
    // The common case, a small block inside the buffer, stays inline.
    if (mode_ == Mode::kReading && bufferLength_ - cursor_ >= size) {
      CopyBytes(buffer, buffer_.data() + cursor_, size);
      cursor_ += size;
      got = size;
      return DosReport::kOk;
    }
    return ReadSlowly(buffer, size, got);
  }
  // The next byte without moving on; `atEnd` when there is none.
  DosReport Peek(uint8_t& byte, bool& atEnd);
  DosReport Write(const uint8_t* data, std::size_t size) {
    if (mode_ == Mode::kWriting && buffer_.size() - bufferLength_ >= size) {
      CopyBytes(buffer_.data() + bufferLength_, data, size);
      bufferLength_ += size;
      return DosReport::kOk;
    }
    return WriteSlowly(data, size);
  }
  DosReport Flush();
  // Writes what is buffered and closes the host file, which is closed
  // whatever the report.
  DosReport Close();
  // Closes without writing what is buffered (after a failure).
  void Abandon() noexcept;

 private:
  enum class Mode : uint8_t { kIdle, kReading, kWriting };
  // Blocks of 8 to 16 bytes as two overlapping words, without a call.
  static void CopyBytes(uint8_t* to, const uint8_t* from, std::size_t size) {
    if (size >= 8 && size <= 16) {
      uint64_t head;
      uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else if (size > 0) {
      std::memcpy(to, from, size);
    }
  }
  DosReport ReadSlowly(uint8_t* buffer, std::size_t size, std::size_t& got);
  DosReport WriteSlowly(const uint8_t* data, std::size_t size);
  DosReport Fill();
  DosReport MoveKernelTo(int64_t offset);
  DosReport WriteOut(const uint8_t* data, std::size_t size);
  int64_t Position() const;
  // Nothing buffered, at `position`.
  void GoIdle(int64_t position);
  void LeaveReading();
  std::size_t Capacity();

  DosFileSystem& dos_;
  int fd_;
  DosAccess access_;
  std::string hostPath_;
  std::vector<uint8_t> buffer_;
  Mode mode_ = Mode::kIdle;
  int64_t bufferOffset_ = 0;      // file offset of buffer_[0]
  std::size_t bufferLength_ = 0;  // bytes read ahead, or bytes pending
  std::size_t cursor_ = 0;        // reading: next byte in the buffer
  int64_t position_ = 0;          // idle: the position
  int64_t kernelOffset_ = -1;     // the host file offset of fd_ (-1: unknown)
  // The bytes just written, ending at the kernel offset, whose write-back
  // is not started yet.
  int64_t writtenSinceWriteback_ = 0;
};

// Where the system's new welcome file is written before it replaces the old
// one: MORLAVEN.$$$ beside the welcome file's host entry (beside the target
// of a host symlink). Removed on a signal, on Discard and on destruction
// unless committed.
class Replacement {
 public:
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The DOS full name the temporary file is known by in a slot.
  const Text& fullName() const { return fullName_; }
  // Opens the temporary file again for reading and writing.
  DosReport Open(std::unique_ptr<DosFile>& file);
  // Flushes it to disk and renames it over the welcome file with signals
  // held off, keeping the host entry's spelling, mode and (where allowed)
  // owner and group, then flushes the directory. Failures raise their codes;
  // before the rename they also remove the temporary file.
  void Commit();
  // Removes the temporary file (no-op after Commit).
  void Discard() noexcept;

 private:
  friend class DosFileSystem;
  explicit Replacement(DosFileSystem& dos) : dos_(dos) {}
  std::string CommitTarget() const;

  DosFileSystem& dos_;
  Text fullName_;
  Text welcomeComponent_;  // last DOS component of the welcome file
  std::string tempPath_;
  std::string dirPath_;     // host directory of the temporary file
  std::string targetPath_;  // set for a symlinked welcome file
  bool welcomeExisted_ = false;
  mode_t mode_ = 0600;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int fd_ = -1;
  bool done_ = false;
};

class DosFileSystem {
 public:
  // `hostCwd` gives the current directories (absolute host path).
  DosFileSystem(const DriveMap& drives, const std::string& hostCwd);
  DosFileSystem(const DosFileSystem&) = delete;
  DosFileSystem& operator=(const DosFileSystem&) = delete;

  char currentDrive() const { return currentDrive_; }
  // The current directory of a mapped drive, without the leading and final
  // backslash ("" for the root), e.g. "BBS\DAYS".
  const Text& CurrentDirectory(char drive) const;

  // The full DOS name ("C:\BBS\MORLAVEN"): the name checks and normalising
  // of every open (kOpen) and delete (kDelete; wildcards allowed). Raises
  // 52, 64 or 68.
  Text FullName(const Text& name, NameUse use) const;

  // Opens the file of a full name with the access asked; `truncate` empties
  // it once it is open (opening for writing).
  DosReport Open(const Text& fullName, DosAccess access, bool truncate,
                 std::unique_ptr<DosFile>& file);
  // Creates the file of a full name empty, with no attributes, and closes it.
  DosReport Create(const Text& fullName);
  // Removes every plain file matching the full name (a pattern in its last
  // component); with `checkOnly` only checks that it could, and also that
  // the directory can be written.
  DosReport Delete(const Text& fullPattern, bool checkOnly);
  // Creates the temporary file for replacing the welcome file of a full
  // name, empty, open for reading and writing in `file`.
  DosReport CreateReplacement(const Text& welcomeFullName,
                              std::unique_ptr<Replacement>& replacement,
                              std::unique_ptr<DosFile>& file);

  void SetFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
  // Raises the seam's code for an operation, if any.
  void CheckFault(DosOperation operation, const std::string& hostPath) const;

 private:
  struct HostName {
    std::string dir;   // host directory of the last component
    std::string path;  // host path of the entry (upper-case when missing)
    Text component;    // the last DOS component ("" for a drive's root)
    bool exists = false;
  };
  DosReport Resolve(const Text& fullName, HostName& host) const;

  DriveMap drives_;
  char currentDrive_ = 'C';
  std::array<Text, 26> currentDirs_;
  FaultHook faultHook_;
};

// DOS name rules usable without a file system.
// A host name that the name rules accept unchanged as one component.
bool VisibleHostName(const std::string& name);
// The 11-character match of find first/next: `pattern` a DOS component with
// * and ?, `name` a DOS component.
bool MatchesDosPattern(const Text& pattern, const Text& name);
// The full name `fullName` lies in the directory of `fullPattern` and its
// last component matches the pattern's.
bool FullNameMatches(const Text& fullPattern, const Text& fullName);

}  // namespace morlaven::platform
