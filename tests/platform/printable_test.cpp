// How a line shows bytes a terminal would obey: control bytes, and 80h-9Fh
// outside UTF-8 or as UTF-8 C1 controls; the JSON form is valid UTF-8.

#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace morlaven::platform {
namespace {

TEST(Printable, ControlBytesAreShownAndCharactersKept) {
  struct Case {
    std::string bytes;
    std::string line;  // Printable
    std::string json;  // PrintableUtf8
  };
  const Case cases[] = {
      {"a\nb\r\t\x1b[2J\x7f", "a<LF>b<CR><TAB><1B>[2J<7F>",
       "a<LF>b<CR><TAB><1B>[2J<7F>"},
      {std::string("A\0B", 3), "A<00>B", "A<00>B"},
      // 8-bit CSI and DCS alone; a byte of Latin-1 (E9h) alone.
      {"\x9b"
       "2J\x90q\xe9",
       "<9B>2J<90>q\xe9", "<9B>2J<90>q<E9>"},
      // UTF-8: e acute and a three-byte glyph kept; U+009B shown by its
      // bytes.
      {"caf\xc3\xa9 \xe2\x96\x92 \xc2\x9b", "caf\xc3\xa9 \xe2\x96\x92 <C2><9B>",
       "caf\xc3\xa9 \xe2\x96\x92 <C2><9B>"},
      // Cut short, overlong, a surrogate, beyond U+10FFFF.
      {"\xe2\x96 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
       "\xe2<96> \xc0\xaf \xed\xa0<80> \xf4<90><80><80>",
       "<E2><96> <C0><AF> <ED><A0><80> <F4><90><80><80>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(c.bytes), c.line);
    EXPECT_EQ(PrintableUtf8(c.bytes), c.json);
  }
}

}  // namespace
}  // namespace morlaven::platform
