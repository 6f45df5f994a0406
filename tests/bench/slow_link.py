#!/usr/bin/env python3
"""The program on a pseudo-terminal read at the pace of a slow line.

  slow_link.py BINARY [--bps 9600] [--ospeed BPS]
               [--no-key | --key-after SECONDS] [--out FILE] [--check]

Runs a weekday run of the demo board (a copy of it) on a pty of 80 x 25 as
its controlling terminal, reads the terminal side at BPS bit/s (10 bits a
byte; --bps 0: as fast as it comes), and types a key SECONDS after the
program took its pause snapshot (--no-key: the pause runs its five seconds).
--ospeed BPS declares the terminal's output speed (as stty ospeed, a getty
or sshd set it); 0, the default, leaves the pty's own. Prints the bytes of
the whole run, those read before the key and after it (the dissolve and the
give-back), and when the program ended and when the last byte reached the
reader; with --no-key also when the pause page was complete at the reader
and when the pause ended: the reader runs dry (for a second at least) only
if it has the page before the program writes again. --check (with
--no-key) fails unless it did. --out FILE keeps the bytes in FILE, those
read before the key in FILE.pause and the run's snapshots in FILE.dump (for
emulator_replay.py).
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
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
    parser.add_argument("--ospeed", type=int, default=0,
                        help="the terminal's declared output speed")
    parser.add_argument("--locale", default="C.UTF-8",
                        help="LANG for the run (C.UTF-8)")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for the run's environment")
    parser.add_argument("--check", action="store_true",
                        help="fail unless the pause page arrived in time")
    args = parser.parse_args()
    # The child changes directory to the board: a relative path is taken
    # from here first.
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("slow_link.py: %s is not an executable program" % binary)
    speeds = {getattr(termios, "B%d" % b): b for b in (
        50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
        19200, 38400, 57600, 115200)}
    ospeed = {b: s for s, b in speeds.items()}.get(args.ospeed)
    if args.ospeed and ospeed is None:
        sys.exit("slow_link.py: no such line speed: %d" % args.ospeed)

    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                          "..", "demo", "board")
    scratch = tempfile.mkdtemp(prefix="slow-link-")
    board = os.path.join(scratch, "board")
    shutil.copytree(source, board)
    dump = os.path.join(scratch, "run.dump")
    env = {
        "PATH": "/usr/bin:/bin",
        "TERM": "xterm-256color",
        "LANG": args.locale,
        "TZ": "UTC",
        "MORLAVEN_DRIVES": "C=" + board,
        "MORLAVEN_SCREEN_DUMP": dump,
    }
    env.update(item.split("=", 1) for item in args.env)
    start = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(board)
            fcntl.ioctl(0, termios.TIOCSWINSZ,
                        struct.pack("HHHH", 25, 80, 0, 0))
            if ospeed is not None:
                modes = termios.tcgetattr(0)
                modes[5] = ospeed
                termios.tcsetattr(0, termios.TCSANOW, modes)
            os.execve(binary, [binary, "C:\\BBS\\WEEKDAY.CFG"], env)
        finally:
            # Nothing of a failed start may pass for the program's bytes.
            os._exit(127)
    received = bytearray()
    key_at = None
    key_offset = None
    pause_seen_at = None
    pause_offset = None
    # With --no-key: the reader has everything the program wrote before
    # the pause ended only if it runs dry during the pause.
    silent_since = None
    silent_bytes = None
    page_bytes = None
    page_complete_at = None
    pause_ended_at = None
    ended_at = None
    done_status = [None]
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
        if (not ready and time.monotonic() >= next_read and
                pause_seen_at is not None and silent_since is None):
            # Everything written so far is read: a silence starts.
            silent_since = time.monotonic()
            silent_bytes = len(received)
        if time.monotonic() < next_read or not ready:
            if ended_at is None:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    ended_at = time.monotonic()
                    done_status[0] = status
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
        if silent_since is not None:
            # The pause is the one long silence after its snapshot: the
            # page was complete when it began, the pause over when the
            # program wrote again.
            if pause_ended_at is None and time.monotonic() - silent_since >= 1:
                page_complete_at = silent_since
                page_bytes = silent_bytes
                pause_ended_at = time.monotonic()
            silent_since = None
        next_read = time.monotonic() + len(chunk) * byte_time
    last_byte = time.monotonic()
    status = None
    if ended_at is None:
        _, status = os.waitpid(pid, 0)
        ended_at = time.monotonic()
    else:
        status = done_status[0]
    if args.out and os.path.exists(dump):
        shutil.copy(dump, args.out + ".dump")
    shutil.rmtree(scratch)
    if args.out:
        with open(args.out, "wb") as f:
            f.write(received)
        if key_offset is not None:
            with open(args.out + ".pause", "wb") as f:
                f.write(received[:key_offset])
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 127:
        sys.exit("slow_link.py: %s did not start" % binary)
    print("bytes %d before-key %s after-key %s" % (
        len(received), key_offset,
        len(received) - key_offset if key_offset is not None else None))
    print("bytes read when the pause began: %s" % pause_offset)
    print("pause snapshot at %.2f s, key at %.2f s, program ended at %.2f s, "
          "last byte read at %.2f s" % (
              (pause_seen_at or start) - start, (key_at or start) - start,
              ended_at - start, last_byte - start))
    if args.no_key:
        def at(t):
            return "%.2f s" % (t - start) if t is not None else "never"
        if pause_ended_at is None:
            print("the pause ended before its page was complete at the "
                  "reader")
        else:
            print("pause page of %d bytes complete at the reader at %s, "
                  "the pause ended at %s" % (page_bytes, at(page_complete_at),
                                              at(pause_ended_at)))
        if args.check and pause_ended_at is None:
            sys.exit("slow_link.py: the pause ended before its page arrived")


if __name__ == "__main__":
    main()
