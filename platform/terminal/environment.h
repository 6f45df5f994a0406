#pragma once
// Decisions about the terminal taken from the environment.

#include <string>

namespace morlaven::platform {

// Decisions taken from the environment, as pure functions of its strings
// (nullptr: the variable is unset).

// NO_COLOR set and not empty: the page in the monochrome display's
// attributes.
bool DecideMonochrome(const char* noColor);
// Whether the terminal shows SGR 4 as an underline (the Linux console shows
// it as a colour).
bool DecideUnderline(const char* term);

// Nobody can see the screen without a controlling terminal, or when TERM is
// unset, empty or "dumb".
bool DecideHeadless(bool haveControllingTerminal, const char* term);

enum class ColourMode {
  kIndexed,    // the 16 indexed colours, red and blue swapped for ANSI order
  kTrueColour  // the exact PC palette as 24-bit colours
};
// Inside GNU screen, which drops 24-bit colours whatever the terminal that
// shows it speaks: STY is set (unless TERM is tmux's own, a tmux inside
// screen), or TERM is screen's and TMUX is unset (tmux's TERM may be
// "screen" too).
bool DecideInsideScreen(const char* term, const char* sty, const char* tmux);

// True colour when COLORTERM says "truecolor" or "24bit" and the terminal
// that draws is not GNU screen (COLORTERM is inherited from the terminal
// outside it); tmux draws 24-bit colours itself.
ColourMode DecideColourMode(const char* colorterm, const char* term,
                            const char* sty, const char* tmux);

// How glyphs are sent: as UTF-8, which nearly every terminal speaks whatever
// the locale says, as the raw code page 437 bytes, or in the locale's 8-bit
// set.
struct GlyphEncoding {
  bool utf8 = true;
  // With utf8 false: the locale's 8-bit set (as iconv names it), whose
  // bytes are sent; empty: raw code page 437 bytes.
  std::string eightBit;
  // For standard error when MORLAVEN_CHARSET holds a value not understood
  // (one line, no newline); empty otherwise.
  std::string complaint;
};
// MORLAVEN_CHARSET "cp437" (or "ibm437") asks for raw bytes, "utf-8" for
// UTF-8; spelt in either case, '-' and '_' ignored; empty counts as unset.
// Without it: raw bytes when the locale's codeset is IBM437 or CP437, UTF-8
// when it is UTF-8 or there is none (C, POSIX: their terminals decode it),
// else the codeset as an 8-bit set (whether it is one, the glyph table
// says). The locale is the first non-empty of LC_ALL, LC_CTYPE and LANG; its
// codeset stands between "." and "@" ("C.UTF-8", "en_US.IBM437@euro"), or
// for a name without one it is `installedCodeset`, what the system's locale
// of that name has ("en_US": ISO-8859-1), nullptr when unknown.
GlyphEncoding DecideGlyphEncoding(const char* charset, const char* lcAll,
                                  const char* lcCtype, const char* lang,
                                  const char* installedCodeset = nullptr);

// The locale DecideGlyphEncoding reads (nullptr: none).
const char* LocaleName(const char* lcAll, const char* lcCtype,
                       const char* lang);

}  // namespace morlaven::platform
