#!/usr/bin/env bash
# Builds the program and runs it on a fresh copy of the bundled demo board.
# Usage: scripts/demo.sh [month]   (month: the day-of-month screens)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The program alone needs no GoogleTest: a new build tree leaves the tests
# out (scripts/test.sh turns them on); an existing one keeps its setting.
testing=()
[[ -f build/CMakeCache.txt ]] || testing=(-DBUILD_TESTING=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target morlaven >/dev/null

board="$root/build/demo-board"
rm -rf "$board"
cp -r demo/board "$board"
config='C:\BBS\WEEKDAY.CFG'
if [[ "${1:-}" == month ]]; then config='C:\BBS\MONTH.CFG'; fi

status=0
MORLAVEN_DRIVES="C=$board" build/morlaven "$config" || status=$?
echo "morlaven ended with status $status; the demo board's new welcome file:"
echo "  $board/BBS/MORLAVEN"
exit "$status"
