#pragma once
// Text as a line shows it: host paths and names, DOS names and whatever
// else a line, a report or a JSON document carries, with no byte left that
// could move a terminal's cursor, end the line or start a control string.

#include <string>
#include <string_view>

namespace morlaven::platform {

// `text` with its control bytes shown: 00h-1Fh and 7Fh as <1B> (LF, CR and
// TAB as <LF>, <CR>, <TAB>), 80h-9Fh where they are not part of a valid
// UTF-8 character as <9B>, and a C1 control written in UTF-8 (U+0080 to
// U+009F) by its two bytes, <C2><9B>. Every other byte is left as it is.
std::string Printable(std::string_view text);

// The same, and valid UTF-8 for a JSON document: every other byte that is
// not part of a valid UTF-8 character is shown as <XX> too.
std::string PrintableUtf8(std::string_view text);

// The length of the valid UTF-8 character that starts `text`; 0 where it
// does not start with one (or with an ASCII byte).
std::size_t Utf8CharacterLength(std::string_view text);

}  // namespace morlaven::platform
