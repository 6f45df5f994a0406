#!/usr/bin/env bash
# Makes the README's pictures of the screen from the program's own snapshots:
# the demo board's pause in weekday mode and in day-of-month mode, and the
# error report of a disk that fills up during the copy. Each run is headless,
# on a fresh copy of the demo board, on a fixed date (libfaketime), and each
# snapshot is drawn by morlaven-png. Then the demo board's Wednesday screen
# as a caller sees it, and its weekday sheet on that Wednesday.
# Usage: scripts/pictures.sh [--binaries DIR] [--out DIR]
#   without --binaries it builds build/ first; --out defaults to docs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
binaries=""
out="docs"
while (($#)); do
  case "$1" in
    --binaries) binaries="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: scripts/pictures.sh [--binaries DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
if [[ -z $binaries ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target morlaven morlaven-png >/dev/null
  binaries=build
fi

faketime_library=""
for candidate in /usr/lib/*/faketime/libfaketime.so.1; do
  [[ -e $candidate ]] && faketime_library="$candidate" && break
done
if [[ -z $faketime_library ]]; then
  echo "pictures.sh: libfaketime is missing (apt-get install faketime)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# shoot NAME DATE CONFIG [SETUP]: one run, its pause drawn as OUT/NAME.png.
shoot() {
  local name="$1" date="$2" config="$3" setup="${4:-}"
  local board="$work/$name"
  cp -r demo/board "$board"
  (
    eval "$setup"
    # A sanitizer build lets the preloaded library come first.
    env -i PATH=/usr/bin:/bin TZ=UTC LANG=C.UTF-8 TERM=dumb \
      ASAN_OPTIONS=verify_asan_link_order=0 \
      LD_PRELOAD="$faketime_library" FAKETIME="@$date 12:00:00" \
      MORLAVEN_DRIVES="C=$board" MORLAVEN_SCREEN_DUMP="$work/$name.dump" \
      "$binaries/morlaven" "$config" 2>"$work/$name.err" || true
  )
  if [[ ! -s $work/$name.dump ]]; then
    echo "pictures.sh: the $name run took no snapshot:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  "$binaries/morlaven-png" "$work/$name.dump" "$out/$name.png"
  echo "$out/$name.png"
}

shoot pause-weekday 2026-12-23 'C:\BBS\WEEKDAY.CFG'
shoot pause-month 2026-12-24 'C:\BBS\MONTH.CFG'
# A 200,000-byte day file under a file-size limit of 100 KiB: SIGXFSZ
# ignored, the limit is a full disk.
shoot error-report 2026-12-23 'C:\BBS\WEEKDAY.CFG' \
  'head -c 200000 /dev/zero | tr "\0" "x" >"$board/BBS/DAYS/WEDG"
   trap "" XFSZ; ulimit -f 100'

"$binaries/morlaven-png" --screen demo/board/BBS/DAYS/WEDG "$out/day-file.png"
echo "$out/day-file.png"
env -i PATH=/usr/bin:/bin TZ=UTC LANG=C.UTF-8 \
  ASAN_OPTIONS=verify_asan_link_order=0 \
  LD_PRELOAD="$faketime_library" FAKETIME="@2026-12-23 12:00:00" \
  MORLAVEN_DRIVES="C=$root/demo/board" \
  "$binaries/morlaven-png" --sheet 'C:\BBS\WEEKDAY.CFG' "$out/sheet-weekday.png"
echo "$out/sheet-weekday.png"
