#pragma once
// The picture command's files on this machine: what it reads (a dump, a
// day file) is opened without blocking and read only when it is a regular
// file, so a FIFO or a device never holds it; what it writes (the picture,
// the cell dump) is made beside its place under a new name of its own and
// renamed over it, so that a planted link is never written through and a
// failed write leaves nothing behind.

#include <functional>
#include <string>
#include <string_view>

namespace morlaven::picture {

// Hands `path`'s bytes to `take` in pieces, in order ("-": standard
// input, as it is). Throws PictureError "cannot read PATH: ..." when it
// cannot be opened or read, or is not a regular file.
void ReadHostFile(const std::string& path,
                  const std::function<void(std::string_view)>& take);

// `path`'s bytes whole.
std::string ReadWholeHostFile(const std::string& path);

// Writes `bytes` as `path`: into a new file beside it (created with
// O_EXCL and O_NOFOLLOW, mode 0666 less the umask), flushed, renamed over
// `path`; on any failure the new file is removed. Throws PictureError
// "cannot write PATH: ...".
void WriteHostFile(const std::string& path, std::string_view bytes);

}  // namespace morlaven::picture
