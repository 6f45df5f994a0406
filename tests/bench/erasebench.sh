#!/usr/bin/env bash
# Erasing against ordinary art: a file of 300,000 ESC [J below a tall art
# (the cursor home, the art 1,000 rows high), one of 300,000 ESC [1J from
# its last row, and 1 MB of ordinary art (coloured text lines, CR LF), each
# drawn by `morlaven-png --screen FILE --rows 25` and read by `morlaven
# --check` on a board whose Sunday file it is. Figures only: the best wall
# time of ROUNDS rounds for each.
#
#   erasebench.sh BUILD_DIR [WORKDIR]
#   ROUNDS=3 erasebench.sh build /var/tmp
set -euo pipefail
export LC_ALL=C

build="$(realpath "$1")"
rounds="${ROUNDS:-3}"
work="$(realpath "$(mktemp -d "${2:-${TMPDIR:-/tmp}}/erasebench.XXXXXX")")"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
tall = b"\x1b[1000;1Hbottom\r\n"
with open(f"{work}/below", "wb") as f:
    f.write(tall + b"\x1b[H" + b"\x1b[J" * 300000)
with open(f"{work}/above", "wb") as f:
    f.write(tall + b"\x1b[1000;1H" + b"\x1b[1J" * 300000)
line = b"".join(b"\x1b[1;3%dm%s" % (i % 8, b"#" * 8) for i in range(8)) + b"\x1b[0m\r\n"
with open(f"{work}/art", "wb") as f:
    f.write(line * ((1 << 20) // len(line)))
PY

mkdir -p "$work/c/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$work/c/BBS/MORLAVEN.CFG"
printf "yesterday's screen\r\n" >"$work/c/BBS/MORLAVEN"

best() {  # best wall seconds of $rounds runs of "$@"
  local best="" t
  for ((r = 0; r < rounds; r++)); do
    /usr/bin/time -o "$work/time" -f %e "$@" >/dev/null 2>&1 || true
    t="$(tail -1 "$work/time")"
    [[ -z "$best" ]] || (($(echo "$t < $best" | bc))) && best="$t"
  done
  echo "$best"
}

printf '%-10s %10s %12s %12s\n' file bytes "--screen s" "--check s"
for name in below above art; do
  cp "$work/$name" "$work/c/BBS/DAYS/SUNG"
  screen="$(best "$build/morlaven-png" --screen "$work/$name" --rows 25 "$work/out.png")"
  check="$(MORLAVEN_DRIVES="C=$work/c" best "$build/morlaven" --check 'C:\BBS\MORLAVEN.CFG')"
  printf '%-10s %10d %12s %12s\n' "$name" "$(stat -c %s "$work/$name")" "$screen" "$check"
done
