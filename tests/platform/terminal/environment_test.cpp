// Decisions about the terminal taken from the environment.

#include "platform/terminal/environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morlaven::platform {
namespace {

TEST(EnvironmentTest, HeadlessWithoutTerminalOrUsableTerm) {
  struct Case {
    bool tty;
    const char* term;
    bool headless;
  };
  const Case cases[] = {
      {true, "xterm-256color", false},
      {true, "linux", false},
      {true, "screen", false},
      {true, "dumb", true},
      {true, "", true},
      {true, nullptr, true},
      {false, "xterm", true},
      {false, nullptr, true},
      {true, "dumb-ish", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideHeadless(c.tty, c.term), c.headless)
        << "tty " << c.tty << " TERM " << (c.term ? c.term : "(unset)");
  }
}

TEST(EnvironmentTest, TrueColourOnlyWhereTheDrawingTerminalSpeaksIt) {
  // The values as the multiplexers on a test machine set them: tmux 3.3a
  // (TMUX set, TERM "screen" or "tmux-256color", COLORTERM passed on from
  // outside) and GNU screen 4.9 (STY set, TERM "screen" or
  // "screen.xterm-256color", COLORTERM passed on).
  struct Case {
    const char* colorterm;
    const char* term;
    const char* sty;
    const char* tmux;
    ColourMode mode;
  };
  const char* kSty = "4242.pts-3.host";
  const char* kTmux = "/tmp/tmux-0/default,4242,0";
  const Case cases[] = {
      {"truecolor", "xterm-256color", nullptr, nullptr,
       ColourMode::kTrueColour},
      {"24bit", "xterm-256color", nullptr, nullptr, ColourMode::kTrueColour},
      {"TrueColor", "xterm", nullptr, nullptr, ColourMode::kTrueColour},
      {"", "xterm-256color", nullptr, nullptr, ColourMode::kIndexed},
      {nullptr, "xterm-256color", nullptr, nullptr, ColourMode::kIndexed},
      {"yes", "xterm", nullptr, nullptr, ColourMode::kIndexed},
      {"truecolour", "xterm", nullptr, nullptr, ColourMode::kIndexed},
      {"256", "xterm", nullptr, nullptr, ColourMode::kIndexed},
      // GNU screen, with COLORTERM inherited from the terminal outside.
      {"truecolor", "screen", kSty, nullptr, ColourMode::kIndexed},
      {"truecolor", "screen.xterm-256color", kSty, nullptr,
       ColourMode::kIndexed},
      {"truecolor", "xterm-256color", kSty, nullptr, ColourMode::kIndexed},
      {"truecolor", "", kSty, nullptr, ColourMode::kIndexed},
      // screen's TERM without STY (su, sudo and ssh drop it).
      {"truecolor", "screen.xterm-256color", nullptr, nullptr,
       ColourMode::kIndexed},
      {"truecolor", "screen-256color", "", nullptr, ColourMode::kIndexed},
      // tmux draws 24-bit colours itself, whatever its TERM says.
      {"truecolor", "tmux-256color", nullptr, kTmux, ColourMode::kTrueColour},
      {"truecolor", "screen", nullptr, kTmux, ColourMode::kTrueColour},
      {"truecolor", "screen-256color", nullptr, kTmux, ColourMode::kTrueColour},
      {nullptr, "tmux-256color", nullptr, kTmux, ColourMode::kIndexed},
      // tmux inside screen: tmux's own TERM tells who draws; a TERM of
      // "screen" leaves it open, and the indexed colours are right on both.
      {"truecolor", "tmux-256color", kSty, kTmux, ColourMode::kTrueColour},
      {"truecolor", "screen", kSty, kTmux, ColourMode::kIndexed},
  };
  for (const Case& c : cases) {
    auto shown = [](const char* value) { return value ? value : "(unset)"; };
    EXPECT_EQ(DecideColourMode(c.colorterm, c.term, c.sty, c.tmux), c.mode)
        << "COLORTERM " << shown(c.colorterm) << " TERM " << shown(c.term)
        << " STY " << shown(c.sty) << " TMUX " << shown(c.tmux);
  }
}

TEST(EnvironmentTest, GlyphEncodingFromTheCharsetAndTheLocale) {
  struct Case {
    const char* charset;  // MORLAVEN_CHARSET
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
    bool complaint;
    const char* eightBit = "";        // the 8-bit set's bytes are sent
    const char* installed = nullptr;  // the installed locale's codeset
  };
  const char* no = nullptr;
  const Case cases[] = {
      // UTF-8 for a UTF-8 locale, and for C and POSIX (their terminals
      // decode it).
      {no, no, no, "C.UTF-8", true, false},
      {no, no, no, "de_DE.utf8", true, false},
      {no, no, no, "C", true, false},
      {no, "C", "C", "C", true, false},
      {no, no, no, "POSIX", true, false},
      {no, no, no, no, true, false},
      {no, no, no, "fr_FR@euro", true, false},
      {no, no, no, "C", true, false, "", "ANSI_X3.4-1968"},
      // Another codeset is the locale's 8-bit set, as named, also the
      // installed one of a locale named without it.
      {no, no, no, "en_US.ISO-8859-1", false, false, "ISO-8859-1"},
      {no, no, no, "ru_RU.KOI8-R", false, false, "KOI8-R"},
      {no, no, no, "de_DE.iso885915@euro", false, false, "iso885915"},
      {no, no, no, "en_US", false, false, "ISO-8859-1", "ISO-8859-1"},
      {no, no, no, "en_US.IBM437x", false, false, "IBM437x"},
      // Raw bytes for a code page 437 codeset, spelt either way.
      {no, no, no, "en_US.IBM437", false, false},
      {no, no, no, "en_US.cp437", false, false},
      {no, no, no, "en_US.CP-437@euro", false, false},
      // The first non-empty of LC_ALL, LC_CTYPE and LANG is the locale.
      {no, "C.UTF-8", "en_US.IBM437", "en_US.IBM437", true, false},
      {no, "en_US.IBM437", "C.UTF-8", "C.UTF-8", false, false},
      {no, no, "en_US.IBM437", "C.UTF-8", false, false},
      {no, "", "", "en_US.CP437", false, false},
      {no, "", "C", "en_US.CP437", true, false},
      // MORLAVEN_CHARSET over the locale; empty counts as unset.
      {"cp437", no, no, "C.UTF-8", false, false},
      {"CP437", "C", no, no, false, false},
      {"ibm437", no, no, no, false, false},
      {"utf-8", no, no, "en_US.IBM437", true, false},
      {"UTF8", "en_US.cp437", no, no, true, false},
      {"utf-8", no, no, "C", true, false},
      {"utf-8", no, no, "en_US.ISO-8859-1", true, false},
      {"cp437", no, no, "en_US.ISO-8859-1", false, false},
      {"", no, no, "en_US.IBM437", false, false},
      // Anything else is complained about and the default holds.
      {"latin1", no, no, "C", true, true},
      {"latin1", no, no, "en_US.IBM437", false, true},
      {"latin1", no, no, "en_US.ISO-8859-1", false, true, "ISO-8859-1"},
      {"437", no, no, no, true, true},
      {"utf-16", no, no, no, true, true},
      {" utf-8", no, no, no, true, true},
  };
  const auto shown = [](const char* value) {
    return value != nullptr ? std::string("\"") + value + "\"" : "-";
  };
  for (const Case& c : cases) {
    const GlyphEncoding encoding =
        DecideGlyphEncoding(c.charset, c.lcAll, c.lcCtype, c.lang, c.installed);
    const std::string where = "MORLAVEN_CHARSET " + shown(c.charset) +
                              " LC_ALL " + shown(c.lcAll) + " LC_CTYPE " +
                              shown(c.lcCtype) + " LANG " + shown(c.lang);
    EXPECT_EQ(encoding.utf8, c.utf8) << where;
    EXPECT_EQ(!encoding.complaint.empty(), c.complaint) << where;
    EXPECT_EQ(encoding.eightBit, c.eightBit) << where;
  }
  EXPECT_EQ(
      DecideGlyphEncoding("latin1", nullptr, nullptr, "en_US.ISO-8859-1")
          .complaint,
      "morlaven: MORLAVEN_CHARSET: \"latin1\" is not cp437 or utf-8; using "
      "ISO-8859-1");
  // The complaint names the variable, the value and what is done instead.
  EXPECT_EQ(DecideGlyphEncoding("latin1", nullptr, nullptr, "C").complaint,
            "morlaven: MORLAVEN_CHARSET: \"latin1\" is not cp437 or utf-8; "
            "using UTF-8");
  EXPECT_EQ(
      DecideGlyphEncoding("x\x1b[2J", nullptr, nullptr, "en_US.IBM437")
          .complaint,
      "morlaven: MORLAVEN_CHARSET: \"x?[2J\" is not cp437 or utf-8; using "
      "cp437");
}

}  // namespace
}  // namespace morlaven::platform
