// The glyph tables of 8-bit sets: each code page 437 glyph the set has as
// its byte, the others as one fixed ASCII stand-in, never a C1 control.

#include "platform/terminal/charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morlaven::platform {
namespace {

TEST(CharsetTest, GlyphsTheSetHasAndStandInsForTheRest) {
  struct Case {
    const char* codeset;
    uint8_t code;
    char byte;
    bool standIn;
  };
  const Case cases[] = {
      {"ISO-8859-1", 'A', 'A', false},
      {"ISO-8859-1", 0x82, '\xE9', false},  // e acute
      {"ISO-8859-1", 0xE1, '\xDF', false},  // sharp s
      {"ISO-8859-1", 0xF8, '\xB0', false},  // degree sign
      {"ISO-8859-1", 0xFF, '\xA0', false},  // no-break space
      {"ISO-8859-1", 0xB1, ':', true},      // medium shade
      {"ISO-8859-1", 0xCD, '=', true},      // double horizontal
      {"ISO-8859-1", 0xC9, '+', true},      // double corner
      {"ISO-8859-1", 0xBA, '|', true},      // double vertical
      {"ISO-8859-1", 0xDB, '#', true},      // full block
      {"ISO-8859-1", 0x01, 'o', true},      // smiling face
      {"ISO-8859-1", 0x00, ' ', false},
      {"ISO-8859-1", 0xC4, '-', true},  // single horizontal
      {"ISO-8859-1", 0xDC, '_', true},  // lower half block
      {"KOI8-R", 0xCD, '\xA0', false},  // double horizontal
      {"KOI8-R", 0xB1, ':', true},      // its shade is at 91h: a C1 byte
      {"KOI8-R", 0x82, 'e', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " code " + std::to_string(c.code));
    GlyphTable table;
    ASSERT_TRUE(MakeGlyphTable(c.codeset, table));
    EXPECT_EQ(table.bytes[c.code], c.byte);
    EXPECT_EQ(table.standIn[c.code], c.standIn);
  }
}

TEST(CharsetTest, NoSetGetsAControlAndOnlyOneByteSetsHaveATable) {
  for (const char* codeset :
       {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "ISO-8859-15",
        "KOI8-R", "KOI8-U", "CP1252", "CP1251"}) {
    SCOPED_TRACE(codeset);
    GlyphTable table;
    ASSERT_TRUE(MakeGlyphTable(codeset, table));
    for (std::size_t code = 0; code < 256; ++code) {
      const auto byte = static_cast<unsigned char>(table.bytes[code]);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F))
          << "code " << code << " as " << int(byte);
      if (table.standIn[code]) {
        EXPECT_LT(byte, 0x7F);
      }
    }
  }
  GlyphTable table;
  EXPECT_FALSE(MakeGlyphTable("EUC-JP", table));
  EXPECT_FALSE(MakeGlyphTable("no-such-set", table));
}

}  // namespace
}  // namespace morlaven::platform
