#!/usr/bin/env python3
"""The program on a pseudo-terminal read at the pace of a slow line.

  slow_link.py BINARY [--bps 9600] [--no-key | --key-after SECONDS]
               [--out FILE]

Runs a weekday run of the demo board (a copy of it) on a pty of 80 x 25 as
its controlling terminal, reads the terminal side at BPS bit/s (10 bits a
byte; --bps 0: as fast as it comes), and types a key SECONDS after the
program took its pause snapshot (--no-key: the pause runs its five seconds).
Prints the bytes of the whole run, those read before the key and after it
(the dissolve and the give-back), and when the program ended and when the
last byte reached the reader. --out FILE keeps the bytes in FILE, those
read before the key in FILE.pause and the run's snapshots in FILE.dump (for
emulator_replay.py).
"""
import argparse
import os
import pty
import select
import shutil
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--bps", type=int, default=9600)
    parser.add_argument("--out", help="write the received bytes here")
    parser.add_argument("--key-after", type=float, default=0.0,
                        help="seconds after the pause snapshot to type the key")
    parser.add_argument("--no-key", action="store_true",
                        help="type nothing: the pause runs its five seconds")
    args = parser.parse_args()

    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                          "..", "demo", "board")
    scratch = tempfile.mkdtemp(prefix="slow-link-")
    board = os.path.join(scratch, "board")
    shutil.copytree(source, board)
    dump = os.path.join(scratch, "run.dump")
    env = {
        "PATH": "/usr/bin:/bin",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "TZ": "UTC",
        "MORLAVEN_DRIVES": "C=" + board,
        "MORLAVEN_SCREEN_DUMP": dump,
    }
    start = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(board)
        import fcntl, struct, termios
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execve(args.binary, [args.binary, "C:\\BBS\\WEEKDAY.CFG"], env)
    received = bytearray()
    key_at = None
    key_offset = None
    pause_seen_at = None
    pause_offset = None
    ended_at = None
    byte_time = 10.0 / args.bps if args.bps else 0.0
    next_read = start
    while True:
        if pause_seen_at is None and os.path.exists(dump):
            with open(dump, "rb") as f:
                if b"--- pause" in f.read():
                    pause_seen_at = time.monotonic()
        if (key_at is None and pause_seen_at is not None and not args.no_key
                and time.monotonic() - pause_seen_at >= args.key_after):
            # The key is typed once the reader has the pause's picture: a
            # person types it after seeing the screen. Without a pace, at once.
            os.write(master, b"x")
            key_at = time.monotonic()
            key_offset = len(received)
        if pause_seen_at is not None and pause_offset is None:
            pause_offset = len(received)
        now = time.monotonic()
        wait = max(0.0, next_read - now)
        ready, _, _ = select.select([master], [], [], max(wait, 0.005))
        if time.monotonic() < next_read or not ready:
            if ended_at is None:
                done, _ = os.waitpid(pid, os.WNOHANG)
                if done:
                    ended_at = time.monotonic()
            continue
        want = 1 if byte_time else 65536
        if byte_time:
            # Whole milliseconds' worth at a time.
            want = max(1, int(0.01 / byte_time))
        try:
            chunk = os.read(master, want)
        except OSError:
            break
        if not chunk:
            break
        received += chunk
        next_read = time.monotonic() + len(chunk) * byte_time
    last_byte = time.monotonic()
    if ended_at is None:
        _, status = os.waitpid(pid, 0)
        ended_at = time.monotonic()
    if args.out and os.path.exists(dump):
        shutil.copy(dump, args.out + ".dump")
    shutil.rmtree(scratch)
    if args.out:
        with open(args.out, "wb") as f:
            f.write(received)
        if key_offset is not None:
            with open(args.out + ".pause", "wb") as f:
                f.write(received[:key_offset])
    print("bytes %d before-key %s after-key %s" % (
        len(received), key_offset,
        len(received) - key_offset if key_offset is not None else None))
    print("bytes read when the pause began: %s" % pause_offset)
    print("pause snapshot at %.2f s, key at %.2f s, program ended at %.2f s, "
          "last byte read at %.2f s" % (
              (pause_seen_at or start) - start, (key_at or start) - start,
              ended_at - start, last_byte - start))


if __name__ == "__main__":
    main()
