/*
 * Turns environment strings, handed in by the caller, into the choices of headless running, colour
 * mode and glyph encoding. The colour choice first asks whether GNU screen is drawing; the
 * encoding choice reduces character set names to one spelling before comparing them. No state is
 * kept between calls, so their order does not matter.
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

// Only `value` is folded, so `lowerCase` must already be in lower case.
bool EqualsIgnoringCase(const char* value, const char* lowerCase) {
  for (; *value != '\0' && *lowerCase != '\0'; ++value, ++lowerCase) {
    if (Lower(*value) != *lowerCase) return false;
  }
  // Both must end together: "24bits" does not match "24bit".
  return *value == '\0' && *lowerCase == '\0';
}

// A character set's name as compared: letters in lower case, '-' and '_'
// left out ("UTF-8", "utf8" and "Utf_8" are one name), up to `end`.
std::string CharsetName(const char* name, char end) {
  std::string out;
  for (; *name != '\0' && *name != end; ++name) {
    if (*name != '-' && *name != '_') out += Lower(*name);
  }
  return out;
}

bool IsCp437(const std::string& name) {
  return name == "cp437" || name == "ibm437";
}

// The line of a MORLAVEN_CHARSET value not understood (`shown`: the value,
// its control characters replaced), naming the encoding used instead.
std::string CharsetLine(const std::string& shown, bool utf8) {
  return "morlaven: MORLAVEN_CHARSET: \"" + shown +
         "\" is not cp437 or utf-8; using " + (utf8 ? "UTF-8" : "cp437");
}

}  // namespace

bool DecideHeadless(bool haveControllingTerminal, const char* term) {
  if (!haveControllingTerminal || !IsSet(term)) return true;
  return std::strcmp(term, "dumb") == 0;
}

bool DecideInsideScreen(const char* term, const char* sty, const char* tmux) {
  const bool termIsTmux = IsSet(term) && std::strncmp(term, "tmux", 4) == 0;
  const bool termIsScreen = IsSet(term) && std::strncmp(term, "screen", 6) == 0;
  // With TERM "screen-256color", STY unset and TMUX set, both halves are false, so tmux is taken
  // to be drawing. A TERM of "tmux-256color" rules out both halves even when STY is inherited.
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

GlyphEncoding DecideGlyphEncoding(const char* charset, const char* lcAll,
                                  const char* lcCtype, const char* lang) {
  const char* locale = IsSet(lcAll)     ? lcAll
                       : IsSet(lcCtype) ? lcCtype
                       : IsSet(lang)    ? lang
                                        : nullptr;
  const char* dot = locale != nullptr ? std::strchr(locale, '.') : nullptr;
  // "en_US.IBM437@euro" gives "ibm437"; without a dot the name is empty, which leads to UTF-8.
  const std::string codeset =
      dot != nullptr ? CharsetName(dot + 1, '@') : std::string();
  GlyphEncoding encoding;
  // The locale's answer is set first, so an unset or misunderstood `charset` falls back to it.
  encoding.utf8 = !IsCp437(codeset);
  if (!IsSet(charset)) return encoding;
  const std::string asked = CharsetName(charset, '\0');
  if (IsCp437(asked)) {
    encoding.utf8 = false;
  } else if (asked == "utf8") {
    encoding.utf8 = true;
  } else {
    // Control characters of the value are not sent to a terminal.
    std::string shown;
    for (const char* p = charset; *p != '\0'; ++p) {
      // Where char is signed, bytes above 127 would be negative and pass for control characters
      // without this cast.
      const auto byte = static_cast<unsigned char>(*p);
      shown += (byte < 32 || byte == 127) ? '?' : *p;
    }
    encoding.complaint = CharsetLine(shown, encoding.utf8);
  }
  return encoding;
}

}  // namespace morlaven::platform
