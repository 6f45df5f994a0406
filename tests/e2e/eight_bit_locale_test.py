#!/usr/bin/env python3
"""The program in an 8-bit locale, its bytes in an emulator that decodes
that set: no byte of 80h-9Fh (C1 controls there), and every cell of the
pause either the set's own glyph for the snapshot's, or one fixed ASCII
stand-in for each glyph the set lacks.

  eight_bit_locale_test.py BINARY

Runs tests/bench/slow_link.py (a weekday run of the demo board on a pty) in
ISO-8859-1 and KOI8-R locales and replays the bytes up to the pause in pyte
(Debian python3-pyte) decoding the locale's set. Exits 77 (skipped) without
pyte.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SLOW_LINK = os.path.join(HERE, "..", "bench", "slow_link.py")
LOCALES = [("en_US.ISO-8859-1", "latin-1"), ("ru_RU.KOI8-R", "koi8-r")]


def pause_snapshot(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    start = lines.index("--- pause")
    return lines[start + 1:start + 26]


def in_set(glyph, codec):
    try:
        byte = glyph.encode(codec)
    except UnicodeEncodeError:
        return False
    return len(byte) == 1 and not 0x80 <= byte[0] <= 0x9F


def check(binary, locale, codec, scratch):
    import pyte
    out = os.path.join(scratch, locale)
    subprocess.run([sys.executable, SLOW_LINK, binary, "--bps", "0",
                    "--locale", locale, "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    whole = open(out, "rb").read()
    pause = open(out + ".pause", "rb").read()
    failures = []
    c1 = sorted({b for b in whole if 0x80 <= b <= 0x9F})
    if c1:
        failures.append("bytes of 80h-9Fh sent: %s" %
                        " ".join("%02X" % b for b in c1))
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(pause.decode(codec))
    glyphs = pause_snapshot(out + ".dump")
    stand_ins = {}
    wrong = 0
    own = 0
    for r in range(25):
        for c in range(80):
            want = glyphs[r][c]
            shown = screen.buffer[r][c].data
            if in_set(want, codec):
                own += 1
                wrong += shown != want
            elif len(shown) != 1 or not " " <= shown <= "~" or \
                    stand_ins.setdefault(want, shown) != shown:
                wrong += 1
    if wrong:
        failures.append("%d of 2000 cells neither the set's glyph nor one "
                        "fixed ASCII stand-in" % wrong)
    print("%s: %d bytes, %d cells in the set's own glyphs, %d glyphs by a "
          "stand-in (%s), %d cells wrong" % (
              locale, len(whole), own, len(stand_ins),
              " ".join("%s=%s" % kv for kv in sorted(stand_ins.items())),
              wrong))
    return failures


def main():
    try:
        import pyte  # noqa: F401
    except ImportError:
        print("pyte is not installed (python3-pyte)")
        return 77
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="eight-bit-") as scratch:
        for locale, codec in LOCALES:
            failures += ["%s: %s" % (locale, f)
                         for f in check(binary, locale, codec, scratch)]
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
