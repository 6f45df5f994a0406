#!/usr/bin/env bash
# The walk of a day file's read failure from read(2) to the standard-error
# line, measured with gdb (tests/bench/failure_walk.py says what each figure
# counts): a build without optimisation, so that every function is a call,
# runs headless on a weekday board whose day file's first read answers EIO.
# Prints the path, the functions and files it passes through, and a last
# line "WALK files=... functions=... throws=... catches=... turns=...".
#   tests/bench/failure_walk.sh [BUILD_DIR]   (default build-walk)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-walk}"
cd "$root"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O0 -g" \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j8 --target morlaven >/dev/null

board="$(mktemp -d)"
trap 'rm -rf "$board"' EXIT
mkdir -p "$board/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$board/BBS/MORLAVEN.CFG"
printf 'old welcome\r\n' >"$board/BBS/MORLAVEN"
for day in SUNG MONG TUEG WEDG THUG FRIG SATG; do
  printf "%s's screen\r\n" "$day" >"$board/BBS/DAYS/$day"
done

# Headless (no controlling terminal), as a night's run is; the program's own
# standard error goes to a file and is shown after the figures.
MORLAVEN_WALK_PATH="$board/BBS/DAYS/" setsid env -i PATH=/usr/bin:/bin \
  TERM=dumb TZ=UTC LANG=C MORLAVEN_DRIVES="C=$board" \
  MORLAVEN_SCREEN_DUMP="$board/screen.dump" MORLAVEN_WALK_PATH="$board/BBS/DAYS/" \
  gdb -q -nx -batch -x tests/bench/failure_walk.py \
  --args "$build/morlaven" 'C:\BBS\MORLAVEN.CFG' \
  </dev/null 2>&1 >"$board/walk.txt" | grep -v '^warning: ' || true
cat "$board/walk.txt" | grep -v "^\[Inferior\|^Catchpoint\|^Breakpoint\|^Temporary\|^[0-9]\+\s\|^$"
