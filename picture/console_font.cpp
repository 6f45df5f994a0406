/*
 * Loads PSF version 1 console fonts and picks from them a 16-line glyph for the codes of code page
 * 437. LoadPcGlyphs loads the font files in the order PcFontFiles gives, and PcGlyphs turns each
 * code into its Unicode character and asks the fonts in that same order, so an earlier font wins.
 * What goes wrong on the way, from an unreadable file to a character no font draws, is raised as a
 * PictureError.
 */
#include "picture/console_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picture/snapshot_text.h"
#include "platform/pc/cp437.h"

namespace morlaven::picture {

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
// Bits of the header's mode byte. Without the first the font holds 256 glyphs.
constexpr uint8_t kPsf1Has512 = 0x01;
constexpr uint8_t kPsf1HasTable = 0x02;
constexpr uint16_t kTableSeparator = 0xFFFF;
constexpr uint16_t kTableSequence = 0xFFFE;

// The whole file, uncompressed when it is gzip'ed.
std::vector<uint8_t> ReadFontFile(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw PictureError("cannot read the font " + path + ": " +
                       std::strerror(errno != 0 ? errno : ENOMEM));
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[16384];
  // Outlives the loop on purpose: 0 then means the end of the file, a negative value a failed
  // read.
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  int error = Z_OK;
  const char* message = gzerror(file, &error);
  gzclose(file);
  if (n < 0) {
    throw PictureError("cannot read the font " + path + ": " +
                       (error == Z_ERRNO ? std::strerror(errno) : message));
  }
  return bytes;
}

// The Unicode character of a code page 437 glyph as Cp437Utf8 gives it.
char32_t CodePoint(const char* utf8) {
  // The lead byte's high bits tell the length, and each following byte adds six bits: E2 96 BA
  // gives 2000h + 580h + 3Ah = 25BAh. The following bytes are not checked, so the text must be
  // well-formed UTF-8.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  if (p[0] < 0x80) return p[0];
  if ((p[0] & 0xE0) == 0xC0)
    return char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  if ((p[0] & 0xF0) == 0xE0) {
    return char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  }
  return char32_t((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 |
                  (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
}

// The console fonts draw U+25BA and U+25C4, the pointers of codes 10h and
// 11h, under the triangles' code points.
char32_t ConsoleAlias(char32_t codePoint) {
  switch (codePoint) {
    case U'\u25BA':
      return U'\u25B6';
    case U'\u25C4':
      return U'\u25C0';
    default:
      return codePoint;
  }
}

}  // namespace

ConsoleFont ConsoleFont::Load(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFontFile(path);
  const auto fail = [&](const std::string& what) {
    return PictureError("the font " + path + " " + what);
  };
  // The size is tested first, since the whole four-byte header is indexed here and just below.
  if (bytes.size() < 4 || bytes[0] != kPsf1Magic[0] ||
      bytes[1] != kPsf1Magic[1]) {
    throw fail("is not a PSF version 1 font");
  }
  const uint8_t mode = bytes[2];
  if (bytes[3] != kGlyphRows) throw fail("does not have 16-line glyphs");
  if ((mode & kPsf1HasTable) == 0) throw fail("has no Unicode table");
  const size_t count = (mode & kPsf1Has512) != 0 ? 512 : 256;
  // The table follows the header and the bitmaps, one byte to a glyph line: at 4 + 256 * 16 =
  // 4100, or at 8196 with 512 glyphs.
  const size_t tableAt = 4 + count * kGlyphRows;
  // Keeps the copying below inside the file. The table itself may be short or even absent: glyphs
  // it does not reach are then found under no character.
  if (bytes.size() < tableAt) throw fail("is cut short");

  ConsoleFont font;
  font.glyphs_.resize(count);
  for (size_t g = 0; g < count; ++g) {
    std::memcpy(font.glyphs_[g].data(), &bytes[4 + g * kGlyphRows], kGlyphRows);
  }
  // Per glyph: its characters as 16-bit little-endian values, then
  // character sequences each after FFFEh (not single characters, skipped),
  // ended by FFFFh.
  size_t glyph = 0;
  bool inSequence = false;
  // Stops before a last odd byte, and after `count` glyphs even if more data follows. So each
  // index stored in the map is one of glyphs_, which Find relies on.
  for (size_t at = tableAt; at + 1 < bytes.size() && glyph < count; at += 2) {
    // Low byte first: BA 25 is 25BAh.
    const auto value = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    if (value == kTableSeparator) {
      ++glyph;
      inSequence = false;
    } else if (value == kTableSequence) {
      inSequence = true;
    } else if (!inSequence) {
      // The first glyph named for a character is the one it shows.
      font.byCodePoint_.emplace(value, glyph);
    }
  }
  return font;
}

// The pointer leads into this font's own glyphs, so it must not outlive the font; null when the
// table does not name the character.
const GlyphRows* ConsoleFont::Find(char32_t codePoint) const {
  const auto found = byCodePoint_.find(codePoint);
  return found != byCodePoint_.end() ? &glyphs_[found->second] : nullptr;
}

std::vector<std::string> PcFontFiles(const std::string& directory) {
  // The first holds all but a few Latin letters, which the second has.
  return {directory + "/FullGreek-VGA16.psf.gz",
          directory + "/Lat15-VGA16.psf.gz"};
}

std::array<GlyphRows, 256> PcGlyphs(const std::vector<ConsoleFont>& fonts) {
  // Starts all blank, and codes 0 and 32 stay so: the loop leaves both out and no font is asked
  // for them.
  std::array<GlyphRows, 256> glyphs{};
  for (int code = 1; code < 256; ++code) {
    if (code == 32) continue;
    const char32_t wanted =
        CodePoint(platform::Cp437Utf8(static_cast<uint8_t>(code)));
    const GlyphRows* found = nullptr;
    for (const ConsoleFont& font : fonts) {
      found = font.Find(wanted);
      // Both forms are tried in one font before the next, so an alias in the first font goes
      // before the exact character in the second.
      if (found == nullptr) found = font.Find(ConsoleAlias(wanted));
      if (found != nullptr) break;
    }
    // One code without a glyph fails the whole set. The name gives both numbers, for code 16 "10h
    // (U+25BA)".
    if (found == nullptr) {
      char name[48];
      std::snprintf(name, sizeof name, "%02Xh (U+%04X)", code,
                    static_cast<unsigned>(wanted));
      throw PictureError(std::string("no console font has a glyph for code ") +
                         name);
    }
    glyphs[static_cast<size_t>(code)] = *found;
  }
  return glyphs;
}

std::array<GlyphRows, 256> LoadPcGlyphs(const std::string& directory) {
  std::vector<ConsoleFont> fonts;
  try {
    for (const std::string& path : PcFontFiles(directory)) {
      fonts.push_back(ConsoleFont::Load(path));
    }
  } catch (const PictureError& e) {
    // Adds where the fonts come from to a failure in loading. PcGlyphs is called outside the try,
    // so a missing glyph is reported without this hint.
    throw PictureError(std::string(e.what()) +
                       " (the font comes with the package "
                       "console-setup-linux: apt-get install "
                       "console-setup-linux)");
  }
  return PcGlyphs(fonts);
}

}  // namespace morlaven::picture
