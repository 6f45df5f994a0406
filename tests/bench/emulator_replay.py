#!/usr/bin/env python3
"""Replays the bytes of a run (slow_link.py --out FILE) in terminal emulator
libraries and compares their cells with the program's snapshots.

  emulator_replay.py FILE...

pyte (Debian python3-pyte): the bytes up to the pause against the pause
snapshot (glyphs and colours; pyte keeps the bright set under the plain
names), and the whole run's glyphs against the exit snapshot. libvterm
(Debian libvterm-dev): vterm_cells.c beside this script is built with cc and
fed the bytes up to the pause; glyphs, backgrounds, and the foregrounds of
cells that are not blank (an erased blank has none) against the pause
snapshot. Prints the cells that differ; a library that is missing is said.
"""
import os
import subprocess
import sys
import tempfile

PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
PC_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown",
            "white"]


def snapshots(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    return [(lines[i][4:], lines[i + 1:i + 26], lines[i + 26:i + 51])
            for i in range(len(lines)) if lines[i].startswith("--- ")]


def attribute(attrs, row, column):
    return int(attrs[row][2 * column:2 * column + 2], 16)


def pyte_names(colour):
    base = PC_NAMES[colour & 7]
    return {base, "yellow" if base == "brown" else base, "bright" + base}


def pyte_differ(stream, snapshot, colours):
    import pyte
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(stream)
    _, glyphs, attrs = snapshot
    wrong = 0
    for r in range(25):
        for c in range(80):
            cell = screen.buffer[r][c]
            a = attribute(attrs, r, c)
            same = cell.data == glyphs[r][c]
            if colours and same:
                same = (cell.fg in pyte_names(a & 15) and
                        cell.bg in pyte_names((a >> 4) & 7))
            wrong += 0 if same else 1
    return wrong


def ansi(colour):
    return (8 if colour >= 8 else 0) + PC_TO_ANSI[colour & 7]


def vterm_differ(helper, path, snapshot):
    out = subprocess.run([helper, path], capture_output=True,
                         check=True).stdout.decode("utf-8").split("\n")
    shown, colours = out[:25], out[25:50]
    _, glyphs, attrs = snapshot
    wrong = 0
    for r in range(25):
        pairs = colours[r].split()
        for c in range(80):
            a = attribute(attrs, r, c)
            fg, bg = map(int, pairs[c].split(","))
            blank = glyphs[r][c] == " "
            if (shown[r][c] != glyphs[r][c] or bg != ansi((a >> 4) & 7) or
                    (not blank and fg != ansi(a & 15))):
                wrong += 1
    return wrong


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    helper = os.path.join(tempfile.mkdtemp(prefix="vterm-"), "vterm_cells")
    built = subprocess.run(["cc", "-O1", "-o", helper,
                            os.path.join(here, "vterm_cells.c"), "-lvterm"],
                           capture_output=True).returncode == 0
    if not built:
        print("libvterm: not installed (libvterm-dev)")
    try:
        import pyte  # noqa: F401
        have_pyte = True
    except ImportError:
        have_pyte = False
        print("pyte: not installed (python3-pyte)")
    for name in sys.argv[1:]:
        shots = snapshots(name + ".dump")
        pause = open(name + ".pause", "rb").read()
        whole = open(name, "rb").read()
        if have_pyte:
            print("%s: pyte, pause: %d cells differ; exit (glyphs): %d" % (
                name, pyte_differ(pause, shots[0], True),
                pyte_differ(whole, shots[-1], False)))
        if built:
            print("%s: libvterm, pause: %d cells differ" % (
                name, vterm_differ(helper, name + ".pause", shots[0])))


if __name__ == "__main__":
    main()
