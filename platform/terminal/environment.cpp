/*
 * Turns the strings of environment variables, handed in by the caller, into choices about the
 * terminal: monochrome, underline, headless, colour depth and glyph encoding. No state is kept, so
 * calls can come in any order, and a null or empty string counts as unset. The colour choice first
 * asks whether GNU screen draws; the glyph choice first settles what the locale implies, then lets
 * the charset value override it.
 */
#include "platform/terminal/environment.h"

#include <cstring>
#include <string>

namespace morlaven::platform {

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `value` is folded, so `lowerCase` must hold no capitals. Both must end together: "true"
// does not match "truecolor".
bool EqualsIgnoringCase(const char* value, const char* lowerCase) {
  for (; *value != '\0' && *lowerCase != '\0'; ++value, ++lowerCase) {
    if (Lower(*value) != *lowerCase) return false;
  }
  return *value == '\0' && *lowerCase == '\0';
}

// A character set's name as compared: letters in lower case, '-' and '_'
// left out ("UTF-8", "utf8" and "Utf_8" are one name), up to `end`.
std::string CharsetName(const char* name, char end) {
  std::string out;
  for (; *name != '\0' && *name != end; ++name) {
    // Other punctuation stays: "ANSI_X3.4-1968" becomes "ansix3.41968".
    if (*name != '-' && *name != '_') out += Lower(*name);
  }
  return out;
}

bool IsCp437(const std::string& name) {
  return name == "cp437" || name == "ibm437";
}

// The line of a MORLAVEN_CHARSET value not understood (`shown`: the value,
// its control characters replaced), naming the encoding used instead.
std::string CharsetLine(const std::string& shown,
                        const GlyphEncoding& encoding) {
  const std::string used = encoding.utf8               ? "UTF-8"
                           : encoding.eightBit.empty() ? "cp437"
                                                       : encoding.eightBit;
  return "morlaven: MORLAVEN_CHARSET: \"" + shown +
         "\" is not cp437 or utf-8; using " + used;
}

}  // namespace

bool DecideMonochrome(const char* noColor) { return IsSet(noColor); }

bool DecideUnderline(const char* term) {
  // A prefix test, so "linux-16color" counts as the console too.
  return !IsSet(term) || std::strncmp(term, "linux", 5) != 0;
}

bool DecideHeadless(bool haveControllingTerminal, const char* term) {
  if (!haveControllingTerminal || !IsSet(term)) return true;
  return std::strcmp(term, "dumb") == 0;
}

bool DecideInsideScreen(const char* term, const char* sty, const char* tmux) {
  const bool termIsTmux = IsSet(term) && std::strncmp(term, "tmux", 4) == 0;
  const bool termIsScreen = IsSet(term) && std::strncmp(term, "screen", 6) == 0;
  // With STY set only TERM can rule screen out: STY set, TERM "screen-256color" and TMUX set still
  // gives true.
  return (IsSet(sty) && !termIsTmux) || (termIsScreen && !IsSet(tmux));
}

ColourMode DecideColourMode(const char* colorterm, const char* term,
                            const char* sty, const char* tmux) {
  if (DecideInsideScreen(term, sty, tmux)) return ColourMode::kIndexed;
  if (IsSet(colorterm) && (EqualsIgnoringCase(colorterm, "truecolor") ||
                           EqualsIgnoringCase(colorterm, "24bit"))) {
    return ColourMode::kTrueColour;
  }
  return ColourMode::kIndexed;
}

const char* LocaleName(const char* lcAll, const char* lcCtype,
                       const char* lang) {
  return IsSet(lcAll)     ? lcAll
         : IsSet(lcCtype) ? lcCtype
         : IsSet(lang)    ? lang
                          : nullptr;
}

GlyphEncoding DecideGlyphEncoding(const char* charset, const char* lcAll,
                                  const char* lcCtype, const char* lang,
                                  const char* installedCodeset) {
  const char* locale = LocaleName(lcAll, lcCtype, lang);
  const char* dot = locale != nullptr ? std::strchr(locale, '.') : nullptr;
  // The codeset as named (for iconv), and as compared.
  std::string named;
  // A dot settles it even with nothing after it: "en_US." leaves the name empty, which means
  // UTF-8, and `installedCodeset` is not consulted.
  if (dot != nullptr) {
    for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) named += *p;
  } else if (IsSet(installedCodeset)) {
    named = installedCodeset;
  }
  const std::string codeset = CharsetName(named.c_str(), '\0');
  GlyphEncoding encoding;
  encoding.utf8 = codeset.empty() || codeset == "utf8" ||
                  codeset == "ansix3.41968";  // C and POSIX as glibc names them
  // Kept as spelt, since iconv gets it: "ru_RU.KOI8-R" gives "KOI8-R", not "koi8r". For cp437 it
  // stays empty, which together with `utf8` false means raw bytes.
  if (!encoding.utf8 && !IsCp437(codeset)) encoding.eightBit = named;
  if (!IsSet(charset)) return encoding;
  const std::string asked = CharsetName(charset, '\0');
  if (IsCp437(asked)) {
    encoding.utf8 = false;
    // A set left here from the locale would be used instead of the raw bytes asked for.
    encoding.eightBit.clear();
  } else if (asked == "utf8") {
    encoding.utf8 = true;
    encoding.eightBit.clear();
  } else {
    // Control characters of the value are not sent to a terminal.
    std::string shown;
    for (const char* p = charset; *p != '\0'; ++p) {
      // Unsigned, because bytes from 80h up are negative where char is signed and would pass for
      // controls.
      const auto byte = static_cast<unsigned char>(*p);
      shown += (byte < 32 || byte == 127) ? '?' : *p;
    }
    // `encoding` still holds the locale's choice: with "ru_RU.KOI8-R" and a charset of "latin1"
    // the line ends in "using KOI8-R".
    encoding.complaint = CharsetLine(shown, encoding);
  }
  return encoding;
}

}  // namespace morlaven::platform
