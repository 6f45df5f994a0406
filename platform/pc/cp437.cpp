#include "platform/pc/cp437.h"

namespace morlaven::platform {

namespace {

// Code page 437 glyphs as UTF-8, by code. Code 0 shows as a blank; 1-31 and
// 127 are the display's glyphs for the control codes, not the controls.
constexpr const char* kGlyphs[256] = {
    " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",       // 00h
    "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",       // 08h
    "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",       // 10h
    "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",       // 18h
    " ", "!", "\"", "#", "$",  "%", "&", "'",       // 20h
    "(", ")", "*",  "+", ",",  "-", ".", "/",       // 28h
    "0", "1", "2",  "3", "4",  "5", "6", "7",       // 30h
    "8", "9", ":",  ";", "<",  "=", ">", "?",       // 38h
    "@", "A", "B",  "C", "D",  "E", "F", "G",       // 40h
    "H", "I", "J",  "K", "L",  "M", "N", "O",       // 48h
    "P", "Q", "R",  "S", "T",  "U", "V", "W",       // 50h
    "X", "Y", "Z",  "[", "\\", "]", "^", "_",       // 58h
    "`", "a", "b",  "c", "d",  "e", "f", "g",       // 60h
    "h", "i", "j",  "k", "l",  "m", "n", "o",       // 68h
    "p", "q", "r",  "s", "t",  "u", "v", "w",       // 70h
    "x", "y", "z",  "{", "|",  "}", "~", "⌂",       // 78h
    "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",       // 80h
    "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",       // 88h
    "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",       // 90h
    "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",       // 98h
    "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",       // A0h
    "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",       // A8h
    "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",       // B0h
    "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",       // B8h
    "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",       // C0h
    "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",       // C8h
    "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",       // D0h
    "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",       // D8h
    "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",       // E0h
    "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",       // E8h
    "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",       // F0h
    "°", "∙", "·",  "√", "ⁿ",  "²", "■", "\u00A0",  // F8h (255: no-break space)
};

}  // namespace

const char* Cp437Utf8(uint8_t code) { return kGlyphs[code]; }

int Cp437FromUtf8(std::string_view glyph) {
  // Code 0 is shown as a blank too: the blank is read back as 32.
  if (glyph == " ") return 32;
  for (int code = 1; code < 256; ++code) {
    if (glyph == kGlyphs[code]) return code;
  }
  return -1;
}

char Cp437RawByte(uint8_t code) {
  // A code page 437 terminal would act on the control codes: blanks instead.
  if (code < 32 || code == 127) return ' ';
  return static_cast<char>(code);
}

}  // namespace morlaven::platform
