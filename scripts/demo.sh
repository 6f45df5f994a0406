#!/usr/bin/env bash
# Builds the program and runs it on a fresh copy of the bundled demo board.
# Usage: scripts/demo.sh [month]   (month: the day-of-month screens)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
