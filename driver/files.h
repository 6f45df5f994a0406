#pragma once
// The system's file operations on file slots 1-255. Every failure raises its
// error code (name rules, already-open test and the classification of
// failures of the error report), carrying the file it was about: the name
// the caller gave and where its host lookup ended. The DOS services below
// answer what happened (the report, the lookup, the host call and its
// answer); these operations turn that into the code and raise it once.

#include <cstdint>
#include <memory>

#include "platform/dos/dos_files.h"
#include "platform/error.h"
#include "platform/text.h"

namespace morlaven::driver {

class FileServices {
 public:
  explicit FileServices(platform::DosFileSystem& dos);
  ~FileServices();  // closes every open slot
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  void OpenForReading(const Text& path, int16_t slot);
  void OpenForWriting(const Text& path, int16_t slot);
  void OpenForBinary(const Text& path, int16_t slot);
  void OpenForAppending(const Text& path, int16_t slot);  // the append rule

  // Raises 6 for a file of 2 GiB or more.
  int32_t Length(int16_t slot);
  // Reads `size` bytes at the position into `buffer`; past the end the rest
  // is filled with 0 and no failure is raised. Returns the bytes read.
  int32_t ReadBlock(int16_t slot, uint8_t* buffer, int32_t size);
  // A short write closes the file and raises 61.
  // Bytes are buffered per slot, so a short write is met where the buffer
  // is written out: by a later WriteBlock or WriteLine, or by Close or
  // CloseAll, which raise it (61) in the same way; the file then holds every
  // byte written before it. No failure is ever dropped.
  void WriteBlock(int16_t slot, const uint8_t* data, int32_t size);
  // Copies `size` bytes from the position of `fromSlot` to the position of
  // another slot, `toSlot`, in bulk, as ReadBlock and WriteBlock of the same
  // bytes would, and returns the bytes copied: fewer than `size` only where the
  // file of `fromSlot` ends (no bytes 0 are added). A failure is raised as
  // ReadBlock or WriteBlock raises it, for the slot that met it, once the bytes
  // before it are copied (or buffered, as WriteBlock leaves them).
  int32_t CopyBlocks(int16_t fromSlot, int16_t toSlot, int32_t size);
  // Writes the bytes buffered for `slot` out now; a short write closes the
  // file and raises 61.
  void Flush(int16_t slot);
  // The text's characters, then CR LF; no wrapping.
  void WriteLine(int16_t slot, const Text& text);

  // Byte reading for the configuration reader: the next byte, or -1 at the
  // end of the file. PeekByte does not advance.
  int16_t ReadByte(int16_t slot);
  int16_t PeekByte(int16_t slot);

  // Buffered bytes are written first; no 1Ah is ever added.
  void Close(int16_t slot);
  void CloseAll();
  // Close all on a path that already ends in a failure: that failure is
  // the one reported, so a fault of the close is not raised.
  void CloseAllQuietly() noexcept;

  // Removes every plain file matching `pattern` (wildcards allowed in the
  // last component).
  void Delete(const Text& pattern);
  // Every check that would make Delete(pattern) fail, raised the same way,
  // plus that the directory can be written (75, or 70 on a write-protected
  // disk); removes nothing.
  void CheckDelete(const Text& pattern);

  // The welcome file is replaced, never lost. CreateReplacement creates the
  // temporary file MORLAVEN.$$$ empty beside the host entry of `destPath`
  // for binary access in `slot` (a stale one is overwritten) and arms its
  // removal on a signal. OpenReplacementForAppending opens it again by the
  // append rule. CommitReplacement (after every slot is closed) flushes it,
  // renames it over the welcome file with signals held off (keeping the
  // entry's spelling, mode and, where allowed, owner and group; a symlink
  // stays and its target is replaced) and flushes the directory.
  // DiscardReplacement removes it; it is also removed by the destructor
  // when not committed.
  void CreateReplacement(const Text& destPath, int16_t slot);
  void OpenReplacementForAppending(int16_t slot);
  void CommitReplacement();
  void DiscardReplacement();

  // Where the lookup of `name` ends on the host; only looks.
  platform::HostLookup Locate(const Text& name) const;
  // Raises `failure` again about the file `name` as the caller gave it,
  // unless it names a file already.
  [[noreturn]] void RaiseAboutFile(const ErrorCode& failure,
                                   const Text& name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morlaven::driver
