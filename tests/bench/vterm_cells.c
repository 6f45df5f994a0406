/* Feeds a byte stream to libvterm (80 x 25, UTF-8) and prints each row as
 * its glyphs, then each row as "fg,bg" pairs (indexed colours; -1 the
 * default, -2 a 24-bit colour). For emulator_replay.py. */
#include <stdio.h>
#include <stdlib.h>
#include <vterm.h>
static int idx(VTermColor *c, int fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(c)) return c->indexed.idx;
  return -2;
}
int main(int argc, char **argv) {
  FILE *f = fopen(argv[1], "rb");
  static char buf[1 << 20];
  size_t n = fread(buf, 1, sizeof buf, f);
  VTerm *vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen *s = vterm_obtain_screen(vt);
  vterm_screen_reset(s, 1);
  vterm_input_write(vt, buf, n);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(s, (VTermPos){r, c}, &cell);
      uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
      char out[5] = {0};
      if (ch < 0x80)
        out[0] = ch;
      else if (ch < 0x800) {
        out[0] = 0xC0 | (ch >> 6);
        out[1] = 0x80 | (ch & 63);
      } else {
        out[0] = 0xE0 | (ch >> 12);
        out[1] = 0x80 | ((ch >> 6) & 63);
        out[2] = 0x80 | (ch & 63);
      }
      fputs(out, stdout);
    }
    putchar('\n');
  }
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(s, (VTermPos){r, c}, &cell);
      printf("%d,%d ", idx(&cell.fg, 1), idx(&cell.bg, 0));
    }
    putchar('\n');
  }
  vterm_free(vt);
  return 0;
}
