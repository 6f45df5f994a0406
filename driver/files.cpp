#include "driver/files.h"

#include <array>
#include <climits>
#include <utility>

#include "driver/messages.h"
#include "platform/dos/dos_files.h"
#include "platform/error.h"

namespace morlaven::driver {

using platform::DosAccess;
using platform::DosFile;
using platform::DosReport;
using platform::NameUse;

namespace {

constexpr int16_t kFirstSlot = 1;
constexpr int16_t kLastSlot = 255;
constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr int64_t kAppendWindow = 128;

enum class OpenKind { kReading, kWriting, kBinary, kAppending };

// A refusal of a read, write or close: the file is closed first.
int16_t TransferCode(DosReport report) {
  switch (report) {
    case DosReport::kShortWrite:
      return err::kDiskFull;
    case DosReport::kSharingViolation:
      return err::kPermissionDenied;
    default:  // no more handles included
      return err::kPathFileAccessError;
  }
}

// The classification of a refusal shared by opening for reading and
// deleting (kOk raises nothing). A path not found is 53 here; opening for
// reading raises it as 76 before.
void RaiseReadOrDeleteRefusal(DosReport report) {
  switch (report) {
    case DosReport::kOk:
      return;
    case DosReport::kAccessDenied:
      Raise(err::kPathFileAccessError);
    case DosReport::kSharingViolation:
      Raise(err::kPermissionDenied);
    case DosReport::kNoMoreHandles:
      Raise(err::kTooManyFiles);
    case DosReport::kBadName:
      Raise(err::kBadFileName);
    default:
      Raise(err::kFileNotFound);
  }
}

}  // namespace

struct FileServices::State {
  explicit State(platform::DosFileSystem& d) : dos(d) {}

  struct Slot {
    std::unique_ptr<DosFile> file;
    Text fullName;
    // The name the caller gave and, for the temporary file, its host path:
    // what a failure of the slot is about. Kept after the slot is freed.
    Text givenName;
    std::string temporaryHostPath;
    // What the open's host lookup found: what a failure of the slot is
    // about, described as it was then. Kept after the slot is freed; held
    // apart, so that the slots stay small.
    std::shared_ptr<platform::HostLookup> lookup;
  };

  platform::DosFileSystem& dos;
  std::array<Slot, kLastSlot + 1> slots;
  std::unique_ptr<platform::Replacement> replacement;
  Text replacementName;  // the destination the replacement stands for

  // The lookup a failure of an operation on `name` is about, never a
  // second look: the one the file system made during the operation (where
  // it made one since its count was `before`); else the one made when
  // `name` was last opened into a slot; else what the name rules say.
  platform::HostLookup LookupOf(const Text& name, NameUse use,
                                uint64_t before) const {
    if (dos.lookupCount() != before) return dos.lastLookup();
    for (const Slot& s : slots) {
      if (s.lookup && s.givenName == name) return *s.lookup;
    }
    return dos.NameLookup(name, use);
  }

  // Raises `failure` again about the file of `name` as the caller gave it,
  // where its lookup ended.
  [[noreturn]] static void RaiseAboutLookup(
      const ErrorCode& failure, const Text& name,
      const platform::HostLookup& lookup) {
    RaiseAbout(failure, driver::AboutLookup(name, lookup, failure.code()));
  }
  [[noreturn]] void RaiseAboutName(const ErrorCode& failure, const Text& name,
                                   NameUse use, uint64_t before) const {
    RaiseAboutLookup(failure, name, LookupOf(name, use, before));
  }

  // Raises `failure` again about the file a slot held.
  [[noreturn]] void RaiseAboutSlot(const ErrorCode& failure,
                                   int16_t slot) const {
    const Slot& s = slots[static_cast<std::size_t>(slot)];
    if (!s.temporaryHostPath.empty()) {
      RaiseAbout(failure, s.givenName, s.temporaryHostPath);
    }
    RaiseAboutLookup(failure, s.givenName,
                     s.lookup ? *s.lookup : platform::HostLookup());
  }

  // Runs `operation`; a failure is raised again about the file of the slot
  // that `slotOf()` names once it has failed.
  template <typename SlotOf, typename Operation>
  void AboutSlotOf(SlotOf slotOf, Operation operation) const {
    try {
      operation();
    } catch (const ErrorCode& failure) {
      RaiseAboutSlot(failure, slotOf());
    }
  }
  template <typename Operation>
  void AboutSlot(int16_t slot, Operation operation) const {
    AboutSlotOf([slot] { return slot; }, operation);
  }
  // Runs `operation`; a failure is raised again about the file of `name`.
  template <typename Operation>
  void AboutName(const Text& name, NameUse use, Operation operation) const {
    const uint64_t before = dos.lookupCount();
    try {
      operation();
    } catch (const ErrorCode& failure) {
      RaiseAboutName(failure, name, use, before);
    }
  }

  static void CheckRange(int16_t slot) {
    if (slot < kFirstSlot || slot > kLastSlot) {
      Raise(err::kBadFileNameOrNumber);
    }
  }

  Slot& At(int16_t slot) { return slots[static_cast<std::size_t>(slot)]; }

  // The slot of an I/O operation: in range and open.
  DosFile& Open(int16_t slot) {
    CheckRange(slot);
    Slot& s = At(slot);
    if (!s.file) Raise(err::kBadFileNameOrNumber);
    return *s.file;
  }

  void CheckFree(int16_t slot) {
    CheckRange(slot);
    if (At(slot).file) Raise(err::kFileAlreadyOpen);
  }

  // Opening for writing or appending and deleting are refused while a file
  // of the same full name is open in any slot.
  void CheckNotOpen(const Text& fullPattern) {
    for (const Slot& s : slots) {
      if (s.file && platform::FullNameMatches(fullPattern, s.fullName)) {
        Raise(err::kFileAlreadyOpen);
      }
    }
  }

  // A failed read, write or close closes the file, then raises.
  [[noreturn]] void Fail(int16_t slot, DosReport report) {
    Slot& s = At(slot);
    if (s.file) s.file->Abandon();
    s.file.reset();
    s.fullName.clear();
    Raise(TransferCode(report));
  }

  void Check(int16_t slot, DosReport report) {
    if (report != DosReport::kOk) Fail(slot, report);
  }

  // Closes every slot that `which(slot)` selects, each whatever the others
  // gave; the first failure's code and its slot (code 0: none).
  template <typename Which>
  std::pair<int16_t, int16_t> CloseSlots(Which which) {
    std::pair<int16_t, int16_t> first{0, 0};
    for (int16_t slot = 0; slot <= kLastSlot; ++slot) {
      Slot& s = At(slot);
      if (!which(s)) continue;
      const int16_t code = CloseSlot(s);
      if (first.first == 0 && code != 0) first = {code, slot};
    }
    return first;
  }

  // Closes a slot; returns the code of a failure (0: none). The slot is
  // free afterwards whatever happened.
  int16_t CloseSlot(Slot& s) {
    if (!s.file) return 0;
    std::unique_ptr<DosFile> file = std::move(s.file);
    s.fullName.clear();
    try {
      const DosReport report = file->Close();
      return report == DosReport::kOk ? int16_t{0} : TransferCode(report);
    } catch (const ErrorCode& error) {
      return error.code();
    }
  }

  void Occupy(int16_t slot, std::unique_ptr<DosFile> file, const Text& fullName,
              const Text& givenName, const platform::HostLookup& lookup,
              const std::string& temporaryHostPath = std::string()) {
    Slot& s = At(slot);
    s.file = std::move(file);
    s.fullName = fullName;
    s.givenName = givenName;
    s.temporaryHostPath = temporaryHostPath;
    s.lookup = std::make_shared<platform::HostLookup>(lookup);
  }

  // The append rule: the write position is the first 1Ah within the last
  // 128 bytes, else the end; nothing is cut off.
  void PlaceForAppending(int16_t slot) {
    DosFile& file = *At(slot).file;
    const int64_t length = file.Length();
    int64_t position = length;
    if (length > 0) {
      const int64_t start = length > kAppendWindow ? length - kAppendWindow : 0;
      Check(slot, file.Seek(start));
      for (int64_t at = start; at < length; ++at) {
        uint8_t byte = 0;
        std::size_t got = 0;
        Check(slot, file.Read(&byte, 1, got));
        if (got == 0) break;
        if (byte == kEndOfFileMark) {
          position = at;
          break;
        }
      }
    }
    Check(slot, file.Seek(position));
  }

  // Opens `path` into `slot`; a failure is raised about the file of `path`.
  void OpenFile(const Text& path, int16_t slot, OpenKind kind) {
    AboutName(path, NameUse::kOpen, [&] { OpenInto(path, slot, kind); });
  }
  // The opening itself: its failures name no file yet.
  void OpenInto(const Text& path, int16_t slot, OpenKind kind);

  // Delete, or with `checkOnly` its checks alone.
  void DeleteMatching(const Text& pattern, bool checkOnly) {
    const Text fullName = dos.FullName(pattern, NameUse::kDelete);
    CheckNotOpen(fullName);
    RaiseReadOrDeleteRefusal(dos.Delete(fullName, checkOnly));
  }
};

void FileServices::State::OpenInto(const Text& path, int16_t slot,
                                   OpenKind kind) {
  // The name is checked before the slot.
  const Text fullName = dos.FullName(path, NameUse::kOpen);
  CheckFree(slot);
  if (kind == OpenKind::kWriting || kind == OpenKind::kAppending) {
    CheckNotOpen(fullName);
  }
  std::unique_ptr<DosFile> file;
  if (kind == OpenKind::kReading) {
    const DosReport report = dos.Open(fullName, DosAccess::kRead, false, file);
    if (report == DosReport::kPathNotFound) Raise(err::kPathNotFound);
    RaiseReadOrDeleteRefusal(report);
    Occupy(slot, std::move(file), fullName, path, dos.lastLookup());
    return;
  }

  // Writing asks for write access; binary access and appending for read and
  // write access.
  const DosAccess asked =
      kind == OpenKind::kWriting ? DosAccess::kWrite : DosAccess::kReadWrite;
  const bool truncate = kind == OpenKind::kWriting;
  // Any other refusal, of the open, the creation or the second open.
  auto other = [kind](DosReport report) -> int16_t {
    if (report == DosReport::kFileNotFound) return err::kFileNotFound;
    if (report == DosReport::kNoMoreHandles) return err::kTooManyFiles;
    if (report == DosReport::kBadName) return err::kBadFileName;
    if (kind == OpenKind::kWriting) return err::kTooManyFiles;
    return err::kPathFileAccessError;
  };
  auto denied = [](DosReport report) {
    return report == DosReport::kAccessDenied ||
           report == DosReport::kSharingViolation;
  };

  DosReport report = dos.Open(fullName, asked, truncate, file);
  if (report == DosReport::kPathNotFound) Raise(err::kPathNotFound);
  if (report == DosReport::kFileNotFound) {
    // Created, then opened again; a refusal of either (a directory gone
    // meanwhile, a lock taken) is one of the other refusals, not retried.
    const DosReport created = dos.Create(fullName);
    if (created == DosReport::kNoDirectoryEntry) Raise(err::kTooManyFiles);
    if (denied(created)) Raise(err::kPathFileAccessError);
    if (created != DosReport::kOk) Raise(other(created));
    report = dos.Open(fullName, asked, truncate, file);
    if (report != DosReport::kOk) Raise(other(report));
  }
  if (denied(report)) {
    if (kind == OpenKind::kBinary) {
      report = dos.Open(fullName, DosAccess::kWrite, false, file);
      if (denied(report)) {
        report = dos.Open(fullName, DosAccess::kRead, false, file);
      }
    } else if (kind == OpenKind::kAppending) {
      report = dos.Open(fullName, DosAccess::kWrite, false, file);
      if (report == DosReport::kOk) {
        // Write access alone cannot read for the append rule; `file`, with
        // nothing written, is closed as the raise leaves.
        Raise(err::kPathFileAccessError);
      }
    }
    if (report == DosReport::kSharingViolation) Raise(err::kPermissionDenied);
    if (report == DosReport::kAccessDenied) Raise(err::kPathFileAccessError);
  }
  if (report != DosReport::kOk) Raise(other(report));
  Occupy(slot, std::move(file), fullName, path, dos.lastLookup());
  if (kind == OpenKind::kAppending) PlaceForAppending(slot);
}

FileServices::FileServices(platform::DosFileSystem& dos)
    : state_(std::make_unique<State>(dos)) {}

FileServices::~FileServices() {
  for (State::Slot& s : state_->slots) state_->CloseSlot(s);
  // An uncommitted replacement removes its temporary file as state_ goes.
}

void FileServices::OpenForReading(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kReading);
}

void FileServices::OpenForWriting(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kWriting);
}

void FileServices::OpenForBinary(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kBinary);
}

void FileServices::OpenForAppending(const Text& path, int16_t slot) {
  state_->OpenFile(path, slot, OpenKind::kAppending);
}

// The failures of an open slot's operations are about the slot's file; the
// slot checks themselves (52) come before and are about no file.

int32_t FileServices::Length(int16_t slot) {
  DosFile& file = state_->Open(slot);
  int64_t length = 0;
  state_->AboutSlot(slot, [&] { length = file.Length(); });
  // Lengths are 32-bit: a file of 2 GiB or more does not fit the design's
  // sizes and is refused (Overflow) rather than taken for a wrapped length.
  if (length > INT32_MAX) {
    state_->At(slot).lookup->size = length;
    state_->RaiseAboutSlot(ErrorCode(err::kOverflow), slot);
  }
  return static_cast<int32_t>(length);
}

int32_t FileServices::ReadBlock(int16_t slot, uint8_t* buffer, int32_t size) {
  DosFile& file = state_->Open(slot);
  if (size <= 0) return 0;
  const std::size_t asked = static_cast<std::size_t>(size);
  std::size_t got = 0;
  state_->AboutSlot(
      slot, [&] { state_->Check(slot, file.Read(buffer, asked, got)); });
  for (std::size_t i = got; i < asked; ++i) buffer[i] = 0;
  return static_cast<int32_t>(got);
}

void FileServices::WriteBlock(int16_t slot, const uint8_t* data, int32_t size) {
  DosFile& file = state_->Open(slot);
  if (size <= 0) return;
  state_->AboutSlot(slot, [&] {
    state_->Check(slot, file.Write(data, static_cast<std::size_t>(size)));
  });
}

int32_t FileServices::CopyBlocks(int16_t fromSlot, int16_t toSlot,
                                 int32_t size) {
  DosFile& from = state_->Open(fromSlot);
  DosFile& to = state_->Open(toSlot);
  if (fromSlot == toSlot) Raise(err::kBadFileNameOrNumber);
  if (size <= 0) return 0;
  platform::CopyReport copy;
  // A failure is about the file that was being read or written.
  const auto failing = [&] { return copy.writing ? toSlot : fromSlot; };
  state_->AboutSlotOf(failing, [&] {
    from.CopyTo(to, static_cast<std::size_t>(size), copy);
    state_->Check(failing(), copy.report);
  });
  return static_cast<int32_t>(copy.moved);
}

void FileServices::Flush(int16_t slot) {
  DosFile& file = state_->Open(slot);
  state_->AboutSlot(slot, [&] { state_->Check(slot, file.Flush()); });
}

void FileServices::WriteLine(int16_t slot, const Text& text) {
  DosFile& file = state_->Open(slot);
  Text line = text;
  line += "\r\n";
  state_->AboutSlot(slot, [&] {
    state_->Check(
        slot,
        file.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  });
}

int16_t FileServices::ReadByte(int16_t slot) {
  DosFile& file = state_->Open(slot);
  uint8_t byte = 0;
  std::size_t got = 0;
  state_->AboutSlot(slot,
                    [&] { state_->Check(slot, file.Read(&byte, 1, got)); });
  return got == 0 ? int16_t{-1} : int16_t{byte};
}

int16_t FileServices::PeekByte(int16_t slot) {
  DosFile& file = state_->Open(slot);
  uint8_t byte = 0;
  bool atEnd = false;
  state_->AboutSlot(slot, [&] { state_->Check(slot, file.Peek(byte, atEnd)); });
  return atEnd ? int16_t{-1} : int16_t{byte};
}

void FileServices::Close(int16_t slot) {
  State::CheckRange(slot);
  const int16_t code = state_->CloseSlot(state_->At(slot));
  if (code != 0) state_->RaiseAboutSlot(ErrorCode(code), slot);
}

void FileServices::CloseAllQuietly() noexcept {
  try {
    CloseAll();
  } catch (const ErrorCode&) {
  }
}

void FileServices::CloseAll() {
  // Every slot is closed; the first failure is raised afterwards.
  const auto [first, failedSlot] =
      state_->CloseSlots([](const State::Slot&) { return true; });
  if (first != 0) state_->RaiseAboutSlot(ErrorCode(first), failedSlot);
}

void FileServices::Delete(const Text& pattern) {
  state_->AboutName(pattern, NameUse::kDelete,
                    [&] { state_->DeleteMatching(pattern, false); });
}

void FileServices::CheckDelete(const Text& pattern) {
  state_->AboutName(pattern, NameUse::kDelete,
                    [&] { state_->DeleteMatching(pattern, true); });
}

platform::HostLookup FileServices::Locate(const Text& name) const {
  return state_->dos.Locate(name, NameUse::kOpen);
}

void FileServices::RaiseAboutFile(const ErrorCode& failure,
                                  const Text& name) const {
  state_->RaiseAboutName(failure, name, NameUse::kOpen,
                         state_->dos.lookupCount());
}

void FileServices::CreateReplacement(const Text& destPath, int16_t slot) {
  const uint64_t before = state_->dos.lookupCount();
  try {
    // In place of opening the welcome file for writing: the same name
    // checks and already-open test.
    const Text fullName = state_->dos.FullName(destPath, NameUse::kOpen);
    state_->CheckFree(slot);
    state_->CheckNotOpen(fullName);
    DiscardReplacement();
    std::unique_ptr<DosFile> file;
    const DosReport report =
        state_->dos.CreateReplacement(fullName, state_->replacement, file);
    switch (report) {
      case DosReport::kOk:
        break;
      case DosReport::kPathNotFound:
        Raise(err::kPathNotFound);
      case DosReport::kSharingViolation:
        Raise(err::kPermissionDenied);
      case DosReport::kNoDirectoryEntry:
      case DosReport::kNoMoreHandles:
        Raise(err::kTooManyFiles);
      case DosReport::kBadName:
        Raise(err::kBadFileName);
      default:
        Raise(err::kPathFileAccessError);
    }
    state_->replacementName = destPath;
    state_->Occupy(slot, std::move(file), state_->replacement->fullName(),
                   destPath, state_->replacement->lookup(),
                   state_->replacement->hostPath());
  } catch (const ErrorCode& failure) {
    state_->RaiseAboutName(failure, destPath, NameUse::kOpen, before);
  }
}

void FileServices::OpenReplacementForAppending(int16_t slot) {
  state_->CheckFree(slot);
  if (!state_->replacement) Raise(err::kBadFileNameOrNumber);
  const Text& fullName = state_->replacement->fullName();
  const std::string hostPath = state_->replacement->hostPath();
  try {
    state_->CheckNotOpen(fullName);
    std::unique_ptr<DosFile> file;
    const DosReport report = state_->replacement->Open(file);
    if (report == DosReport::kNoMoreHandles) Raise(err::kTooManyFiles);
    if (report != DosReport::kOk) Raise(err::kPathFileAccessError);
    state_->Occupy(slot, std::move(file), fullName, state_->replacementName,
                   state_->replacement->lookup(), hostPath);
    state_->PlaceForAppending(slot);
  } catch (const ErrorCode& failure) {
    RaiseAbout(failure, state_->replacementName, hostPath);
  }
}

void FileServices::CommitReplacement() {
  if (!state_->replacement) return;
  // A slot still holding the temporary file is closed first, its buffered
  // bytes written.
  const Text& temporary = state_->replacement->fullName();
  const auto [first, failedSlot] =
      state_->CloseSlots([&temporary](const State::Slot& s) {
        return s.file && s.fullName == temporary;
      });
  if (first != 0) {
    DiscardReplacement();
    state_->RaiseAboutSlot(ErrorCode(first), failedSlot);
  }
  std::unique_ptr<platform::Replacement> replacement =
      std::move(state_->replacement);
  try {
    replacement->Commit();
  } catch (const ErrorCode& failure) {
    State::RaiseAboutLookup(failure, state_->replacementName,
                            replacement->lookup());
  }
}

void FileServices::DiscardReplacement() {
  if (!state_->replacement) return;
  for (State::Slot& s : state_->slots) {
    if (s.file && s.fullName == state_->replacement->fullName()) {
      s.file->Abandon();
      s.file.reset();
      s.fullName.clear();
    }
  }
  state_->replacement.reset();  // removes the temporary file
}

}  // namespace morlaven::driver
