#pragma once
// Host files opened on descriptors, one path component at a time, so that
// nothing swapped in between a look and a use gets through. A symlink is
// followed only when the run's effective user, root, or the owner of the
// directory that holds it owns it (the rule the kernel applies to links in
// sticky directories, applied to every directory); once a link that is not
// the run's user's own has been followed, what is reached must lie inside
// one of the trusted roots (the mapped drive directories). A file to be
// used is checked for its type on a path descriptor before it is opened,
// and opened without blocking.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morlaven::platform {

// Why a path was refused (with EACCES).
struct OpenRefusal {
  enum class Why : uint8_t {
    kNone,
    kLink,          // a link whose owner the rule does not trust, or one
                    // leading outside the trusted roots
    kDanglingLink,  // a link to a missing file, which is never created
    kNotAFile,      // a FIFO, device, socket or directory where a file is used
  };
  Why why = Why::kNone;
  uid_t linkOwner = 0;  // kLink
  mode_t type = 0;      // kNotAFile: the S_IFMT bits of what is there
  // Set by Open when a failure came from a look on the way (an entry or a
  // directory that could not be looked at), not from the open itself.
  bool looking = false;
};

// The note of a refusal for the standard-error line ("a link owned by
// USER, not followed"); empty for none.
std::string RefusalNote(const OpenRefusal& refusal);

class TrustedPaths {
 public:
  TrustedPaths() = default;
  // `roots`: host directories; their real paths are what is trusted.
  explicit TrustedPaths(const std::vector<std::string>& roots);

  // Opens `path` with `flags` (open(2)'s, O_CREAT with `mode`): with
  // `plainOnly` only a regular file. The descriptor is close-on-exec and
  // blocking unless `flags` asks otherwise. -1 with errno set on failure;
  // EACCES with `refusal` set when a link or a file's type is refused.
  int Open(const std::string& path, int flags, mode_t mode, bool plainOnly,
           OpenRefusal& refusal) const;

  // The directory holding the entry `path` ends at once its links are
  // followed, open for reading (O_RDONLY | O_DIRECTORY), and the entry's
  // name in it (which may be missing); `throughLink` tells whether the last
  // component was a link. A link to a missing entry is refused. -1 with
  // errno set on failure.
  int OpenHolder(const std::string& path, std::string& name, bool& throughLink,
                 OpenRefusal& refusal) const;

  // stat(2) of `path` with its links followed by the rule: 0, or -1 with
  // errno set (EACCES with `refusal` for a refused link).
  int Stat(const std::string& path, struct stat& st,
           OpenRefusal& refusal) const;

  // The host path of an open descriptor (from /proc/self/fd); empty when
  // it cannot be told.
  static std::string PathOf(int fd);

 private:
  struct Walked;
  int Walk(const std::string& path, Walked& walked, OpenRefusal& refusal) const;
  bool Inside(int fd) const;

  std::vector<std::string> roots_;
};

}  // namespace morlaven::platform
