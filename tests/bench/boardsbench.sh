#!/usr/bin/env bash
# A thousand boards a night: BOARDS boards, each with its own configuration
# and its own 4 KB day files (as the template units install them), installed
# by the program one after another, headless; against a loop of careful cp
# installs of the same files (cp to a temporary name, sync of that file, mv
# over the welcome file, sync of the directory) and a loop of bare `true`
# processes, so that the per-run start-up cost shows. Each round runs the
# three loops in an order that turns from round to round; the figures are
# medians of the rounds, wall and CPU time per board. Figures only.
#
#   boardsbench.sh MORLAVEN [WORKDIR]
#   BOARDS=1000 ROUNDS=3 boardsbench.sh build/morlaven /var/tmp
set -euo pipefail
export LC_ALL=C

binary="$(realpath "$1")"
boards="${BOARDS:-1000}"
rounds="${ROUNDS:-3}"
work="$(realpath "$(mktemp -d "${2:-${TMPDIR:-/tmp}}/boardsbench.XXXXXX")")"
trap 'rm -rf "$work"' EXIT
[[ -x /usr/bin/time ]] || { echo "boardsbench: needs /usr/bin/time" >&2; exit 1; }

for ((b = 0; b < boards; b++)); do
  dir="$work/board$b"
  mkdir -p "$dir/BBS/DAYS"
  printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$dir/BBS/MORLAVEN.CFG"
  printf "yesterday's screen\r\n" | tee "$dir/BBS/MORLAVEN" >"$dir/BBS/CAREFUL"
  head -c 4096 /dev/urandom >"$dir/BBS/DAYS/SUNG"
  for d in MONG TUEG WEDG THUG FRIG SATG; do ln "$dir/BBS/DAYS/SUNG" "$dir/BBS/DAYS/$d"; done
done
sync -f "$work"

# Each loop in a shell of its own, timed whole: wall and CPU (children
# included) in microseconds.
loop_program() {
  for ((b = 0; b < boards; b++)); do
    MORLAVEN_DRIVES="C=$work/board$b" "$binary" 'C:\BBS\MORLAVEN.CFG' \
      </dev/null >/dev/null 2>&1 || { echo "morlaven failed on board $b" >&2; exit 1; }
  done
}
loop_careful() {
  for ((b = 0; b < boards; b++)); do
    local bbs="$work/board$b/BBS"
    cp --reflink=never "$bbs/DAYS/SUNG" "$bbs/CAREFUL.tmp" && sync "$bbs/CAREFUL.tmp" &&
      mv -f "$bbs/CAREFUL.tmp" "$bbs/CAREFUL" && sync "$bbs"
  done
}
loop_true() {
  for ((b = 0; b < boards; b++)); do /bin/true; done
}
export -f loop_program loop_careful loop_true
export work boards binary
timed() {  # LOOP FILE
  /usr/bin/time -f "%e %U %S" -o "$work/time.out" env TERM=dumb bash -c "$1"
  awk '{printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6}' "$work/time.out" >>"$2"
}
load0="$(cut -d' ' -f1 /proc/loadavg)"
names=(program careful true)
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 3; k++)); do
    name="${names[$(((k + r) % 3))]}"
    timed "loop_$name" "$work/$name.res"
  done
done
load1="$(cut -d' ' -f1 /proc/loadavg)"

median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]}'; }
per_board() {  # FILE COL: the median over the rounds, in ms per board
  awk -v c="$2" '{print $c}' "$1" | median | awk -v n="$boards" '{printf "%.2f", $1 / n / 1000}'
}
echo "$boards boards of 4 KB on $(df --output=fstype "$work" | tail -1), headless, $rounds rounds;" \
  "load average $load0 at the start, $load1 at the end"
printf '  %-34s %8s %8s\n' "per board" "wall ms" "CPU ms"
for name in program careful true; do
  label="$name"
  [[ $name == program ]] && label="morlaven"
  [[ $name == careful ]] && label="careful cp install"
  [[ $name == true ]] && label="bare true process"
  printf '  %-34s %8s %8s\n' "$label" "$(per_board "$work/$name.res" 1)" "$(per_board "$work/$name.res" 2)"
done
awk '{print $1}' "$work/program.res" | median >"$work/p"
awk '{print $1}' "$work/careful.res" | median >"$work/c"
awk '{print $1}' "$work/true.res" | median >"$work/t"
awk -v p="$(cat "$work/p")" -v c="$(cat "$work/c")" -v t="$(cat "$work/t")" -v n="$boards" 'BEGIN {
  printf "  morlaven / careful cp install: %.2fx wall;", p / c
  printf " start-up above a bare process: %.2f ms a board\n", (p - t) / n / 1000 }'
