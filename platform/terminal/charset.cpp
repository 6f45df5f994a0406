#include "platform/terminal/charset.h"

#include <iconv.h>

#include <cstring>

#include "platform/pc/cp437.h"

namespace morlaven::platform {

namespace {

// Stand-ins for the codes outside printable ASCII: 00h-1Fh, then 7Fh-FFh.
// Letters lose their accents, lines and corners become - | = +, shades and
// blocks . : # and halves, symbols their nearest ASCII look.
constexpr char kLow[33] = " oo*****#o#oodd*><|!PS_|^v><L-^v";
constexpr char kHigh[130] =
    "^"                                 // 7Fh
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 80h-9Fh
    "aiounNao?--24!<>"                  // A0h-AFh
    ".:#|++++++|+++++"                  // B0h-BFh
    "++++-++++++++=++"                  // C0h-CFh
    "+++++++++++#_||-"                  // D0h-DFh
    "aBGpSsutFTOd8fen"                  // E0h-EFh
    "=+><||/~o..vn2# ";                 // F0h-FFh

}  // namespace

char AsciiStandIn(uint8_t code) {
  if (code < 32) return kLow[code];
  if (code < 127) return static_cast<char>(code);
  return kHigh[code - 127];
}

bool MakeGlyphTable(const std::string& codeset, GlyphTable& table) {
  iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool oneByte = true;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    table.bytes[c] = AsciiStandIn(c);
    table.standIn[c] = false;
    if (code >= 32 && code < 127) continue;
    const char* glyph = Cp437Utf8(c);
    char in[8];
    std::strncpy(in, glyph, sizeof in - 1);
    in[sizeof in - 1] = '\0';
    char out[8];
    char* inAt = in;
    char* outAt = out;
    std::size_t inLeft = std::strlen(in);
    std::size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool converted =
        iconv(cd, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1);
    const std::size_t length = sizeof out - outLeft;
    if (converted && length > 1) oneByte = false;
    const auto byte = static_cast<unsigned char>(out[0]);
    // A control of the set (C0, DEL, C1) is not a glyph, whatever iconv says.
    if (converted && length == 1 && byte >= 0x20 && byte != 0x7F &&
        (byte < 0x80 || byte > 0x9F)) {
      table.bytes[c] = static_cast<char>(byte);
    } else if (code != 0) {
      table.standIn[c] = true;
    }
  }
  iconv_close(cd);
  return oneByte;
}

}  // namespace morlaven::platform
