#pragma once
// The open files of the DOS file services and their buffers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_calls.h"

namespace morlaven::platform {

// What a copy between two open files did: the bytes moved and what stopped
// it short, if anything. `writing` tells which file refused: the one copied
// to when set.
struct CopyReport {
  std::size_t moved = 0;
  DosAnswer answer;
  bool writing = false;
};

// One open host file with its buffer. Positions are 64-bit byte offsets.
// Reads go through read(2) in blocks of the buffer's size. Writes are
// gathered in the buffer and go through write(2) when it is flushed, a
// write of the buffer's size or more straight away; a write error is
// reported by the call that writes the bytes out. Every call answers what
// happened (DosAnswer) and none raises.
class DosFile {
 public:
  // `kernelOffset` is the host file offset of `fd` where it is known (0
  // for a file just opened), -1 where it is not (a copy of another's
  // descriptor).
  DosFile(const FaultSeam& seam, int fd, DosAccess access, std::string hostPath,
          int64_t kernelOffset = -1);
  ~DosFile();  // closes; pending bytes are written, errors dropped
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  const std::string& hostPath() const { return hostPath_; }
  // The file's length, its pending bytes included.
  DosAnswer Length(int64_t& length) const;
  DosAnswer Seek(int64_t position);
  // Reads up to `size` bytes; `got` is what was read (fewer only at the end).
  DosAnswer Read(uint8_t* buffer, std::size_t size, std::size_t& got) {
    // The common case, a small block inside the buffer, stays inline.
    if (mode_ == Mode::kReading && bufferLength_ - cursor_ >= size) {
      CopyBytes(buffer, buffer_.data() + cursor_, size);
      cursor_ += size;
      got = size;
      return DosAnswer();
    }
    return ReadSlowly(buffer, size, got);
  }
  // The next byte without moving on; `atEnd` when there is none.
  DosAnswer Peek(uint8_t& byte, bool& atEnd);
  DosAnswer Write(const uint8_t* data, std::size_t size) {
    if (mode_ == Mode::kWriting && buffer_.size() - bufferLength_ >= size) {
      CopyBytes(buffer_.data() + bufferLength_, data, size);
      bufferLength_ += size;
      return DosAnswer();
    }
    return WriteSlowly(data, size);
  }
  DosAnswer Flush();
  // Copies `size` bytes from this file's position to the position of `to`;
  // both advance by `copy.moved`, fewer than `size` only where this file
  // ends. Bytes already read ahead go from the buffer, the rest inside the
  // kernel (copy_file_range) where it takes them, else through the buffer
  // with read(2) and write(2), which also meet any fault the kernel copy
  // gave up on at its exact byte and side. A refusal stops the copy with
  // every byte before it moved (those for `to` possibly still in its
  // buffer).
  void CopyTo(DosFile& to, std::size_t size, CopyReport& copy);
  // Writes what is buffered and closes the host file, which is closed
  // whatever the report; a write-back found failed during the writes is
  // reported here, as a failing close is.
  DosAnswer Close();
  // Closes without writing what is buffered (after a failure).
  void Abandon() noexcept;
  // The file lies on a write-protected disk: it was opened for reading
  // only, and a write answers 70.
  void SetWriteProtected() { writeProtected_ = true; }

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
  // Reading from the position (pending bytes written first), or why not.
  DosAnswer StartReading();
  DosAnswer ReadSlowly(uint8_t* buffer, std::size_t size, std::size_t& got);
  DosAnswer WriteSlowly(const uint8_t* data, std::size_t size);
  DosAnswer Fill();
  // The host file offset moved to `offset`, for the read or write `call`.
  DosAnswer MoveKernelTo(int64_t offset, HostCall call);
  DosAnswer WriteOut(const uint8_t* data, std::size_t size);
  // A write on a write-protected disk.
  static DosAnswer WriteProtected();
  // Reading, with the buffer used up, and `to` idle: up to `size` bytes
  // copied to `to` by the kernel; false (nothing copied) where it copies
  // none, and from then on.
  bool CopyInKernel(DosFile& to, std::size_t size, std::size_t& got);
  // Notes the bytes written at [start, start + length): the write-back of
  // each window that fills is started, and the one before it waited for.
  void NoteWritten(int64_t start, int64_t length);
  // Keeps the write-back failure a sync_file_range result (and errno) tells.
  void NoteWriteback(int result);
  int64_t Position() const;
  // Nothing buffered, at `position`.
  void GoIdle(int64_t position);
  void LeaveReading();
  std::size_t Capacity();

  const FaultSeam& seam_;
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
  // The bytes just written whose write-back is not started yet, and the
  // window whose write-back is started but not waited for.
  int64_t pendingStart_ = 0;
  int64_t pendingEnd_ = 0;
  int64_t behindStart_ = 0;
  int64_t behindLength_ = 0;
  int writebackError_ = 0;  // errno of a failed write-back, 0 if none
  bool kernelCopy_ = true;  // copy_file_range not refused yet
  bool writeProtected_ = false;
};

}  // namespace morlaven::platform
