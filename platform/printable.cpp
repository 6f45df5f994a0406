/*
 * Copies text in one pass from the front, turning control bytes into visible tags such as <1B>.
 * Each round of Escaped removes one ASCII byte, one whole UTF-8 character or one stray byte, as
 * Utf8CharacterLength decides. The two public functions differ only in whether stray bytes from
 * A0h up are tagged too.
 */
#include "platform/printable.h"

#include <cstdint>
#include <cstdio>

namespace morlaven::platform {

namespace {

void Shown(std::string& out, uint8_t byte) {
  switch (byte) {
    case '\n':
      out += "<LF>";
      return;
    case '\r':
      out += "<CR>";
      return;
    case '\t':
      out += "<TAB>";
      return;
    default:
      break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "<%02X>", byte);
  out += hex;
}

std::string Escaped(std::string_view text, bool utf8Only) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<uint8_t>(text[0]);
    if (byte < 0x20 || byte == 0x7F) {
      Shown(out, byte);
      text.remove_prefix(1);
      continue;
    }
    if (byte < 0x80) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = Utf8CharacterLength(text);
    // C2h leads U+0080 to U+00BF, so the second byte decides: C2 9B becomes <C2><9B>, while C2 A0
    // is copied below.
    if (length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[1]) < 0xA0) {
      // U+0080-U+009F: a C1 control, which terminals obey in UTF-8 too.
      Shown(out, byte);
      Shown(out, static_cast<uint8_t>(text[1]));
      text.remove_prefix(2);
    } else if (length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      if (utf8Only || byte < 0xA0) {
        Shown(out, byte);
      } else {
        out += text[0];
      }
      // Only the one byte goes, so what follows is judged afresh: E2 82 41 still yields <82> and
      // then A.
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

std::size_t Utf8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  // Past the end this gives 0, which is outside every continuation range, so a character cut short
  // is rejected without a separate length check.
  const auto at = [&text](std::size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0};
  };
  const uint8_t lead = at(0);
  std::size_t length = 0;
  uint8_t low = 0x80;  // the second byte's range
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // A smaller second byte would encode a value below U+10000, which has a shorter form.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

std::string Printable(std::string_view text) { return Escaped(text, false); }

std::string PrintableUtf8(std::string_view text) { return Escaped(text, true); }

}  // namespace morlaven::platform
