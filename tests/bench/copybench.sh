#!/usr/bin/env bash
# The copy benchmark: one day file installed by the program, headless and on
# an 80 x 25 tmux terminal, against what a careful sysop's script does to
# install a file durably (cp to a temporary name, sync of that file, mv over
# the welcome file, sync of the directory), and against the disk itself (dd
# of the same size with oflag=direct, and with conv=fsync), on the same file
# system with a warm page cache. At 4 KB, 100 MB and 1 GB.
#
# The runs are paired: each round runs every contender once, in an order
# that turns from round to round, so that a machine shared with others
# loads all of them alike; the ratios are medians of the rounds' own
# ratios. Whole runs are timed by the shell (wall, and CPU as user + system
# of the children); the terminal's run, and a headless run started the same
# way, are timed to the pause snapshot (MORLAVEN_SCREEN_DUMP), when the new
# welcome file is in place. The load average is given with each size.
# Figures only: it passes or fails nothing.
#
#   copybench.sh MORLAVEN [WORKDIR]
#   PAIRS=7 SIZES="4K 100M 1G" copybench.sh build/morlaven /var/tmp
set -euo pipefail
export LC_ALL=C  # $EPOCHREALTIME with a decimal point

binary="$(realpath "$1")"
pairs="${PAIRS:-7}"
sizes="${SIZES:-4K 100M 1G}"
work="$(realpath "$(mktemp -d "${2:-${TMPDIR:-/tmp}}/copybench.XXXXXX")")"
socket="copybench-$$"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  if command -v tmux >/dev/null; then tm kill-server 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
terminal=0
command -v tmux >/dev/null && terminal=1

micros() { local t="${1/./}"; echo "$((10#$t))"; }
now() { micros "$EPOCHREALTIME"; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]}'; }
col() { awk -v c="$1" '{print $c}' "$2"; }  # column C of a results file
bytes_of() {  # 4K, 100M, 1G: decimal, as a day file's size is given
  local n="${1%[KMG]}"
  case "$1" in
    *K) echo "$((n * 1000))" ;; *M) echo "$((n * 1000000))" ;;
    *G) echo "$((n * 1000000000))" ;; *) echo "$n" ;;
  esac
}
# The CPU time so far of process PID, in microseconds.
cpu_now() { awk '{printf "%d\n", $1 / 1000}' "/proc/$1/schedstat" 2>/dev/null || echo 0; }

# The board: every weekday's day file is the one file, so today's date does
# not matter.
board="$work/board"
mkdir -p "$board/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$board/BBS/WEEKDAY.CFG"
config='C:\BBS\WEEKDAY.CFG'
day="$work/day"
# Every timed run starts with the same old welcome file and nothing waiting
# to be written back, so that no run pays for the one before it.
settle() {
  printf "yesterday's screen\r\n" >"$board/BBS/MORLAVEN"
  printf "yesterday's screen\r\n" >"$work/WELCOME"
  rm -f "$work/dd.out"
  sync -f "$work"
}

# Wall and CPU time of a command run by this shell, through bash's own
# `time` (no process of its own; a resolution of a millisecond).
TIMEFORMAT='%3R %3U %3S'
timed() {  # FILE COMMAND...: appends "wall cpu" in microseconds
  local out
  out="$({ time "${@:2}" >/dev/null 2>&1 </dev/null; } 2>&1)" ||
    { echo "copybench: $2 failed" >&2; exit 1; }
  awk '{printf "%d %d\n", $1 * 1e6, ($2 + $3) * 1e6}' <<<"$out" >>"$1"
}
program() { MORLAVEN_DRIVES="C=$board" TERM=dumb "$binary" "$config"; }
careful() {
  cp --reflink=never "$day" "$work/WELCOME.tmp" && sync "$work/WELCOME.tmp" &&
    mv -f "$work/WELCOME.tmp" "$work/WELCOME" && sync "$work"
}
dd_direct() {
  local bs=1M
  (($(stat -c %s "$day") < 1048576)) && bs=4K
  dd if="$day" of="$work/dd.out" bs="$bs" oflag=direct status=none
}
dd_fsync() { dd if="$day" of="$work/dd.out" bs=1M conv=fsync status=none; }

# A run started as the terminal's is (a shell that notes the time and execs
# the program), timed to its pause snapshot: appends "to-snapshot
# cpu-to-snapshot" in microseconds (the CPU only where the run is still
# there to be asked: on the terminal, which waits in its pause). On the terminal the run is in an
# 80 x 25 tmux pane (UTF-8, indexed colours), a key ends its pause, and the
# bytes tmux received in the whole run follow.
snapshot_run() {  # FILE N headless|terminal
  local n="$2" dump="$work/run$2.dump" go="$work/run$2.go" t1 pid cpu bytes=""
  rm -f "$dump" "$work/run$n".{t0,rc,pid}
  cat >"$work/run$n.sh" <<EOF
while [[ ! -e '$go' ]]; do sleep 0.01; done
MORLAVEN_DRIVES='C=$board' MORLAVEN_SCREEN_DUMP='$dump' bash -c \
  'echo "\$\$" >"$work/run$n.pid"; echo "\$EPOCHREALTIME" >"$work/run$n.t0"; exec "\$@"' \
  _ '$binary' '$config'
echo "\$?" >'$work/run$n.rc'
EOF
  if [[ $3 == terminal ]]; then
    tm new-session -d -s "run$n" -x 80 -y 25 \
      "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm-256color LC_ALL=C.UTF-8 \
       bash --norc --noprofile $work/run$n.sh; sleep 30"
    tm pipe-pane -t "run$n" "cat >'$work/run$n.bytes'"
  else
    TERM=dumb bash --norc --noprofile "$work/run$n.sh" </dev/null >/dev/null 2>&1 &
  fi
  settle
  touch "$go"
  while [[ ! -s $dump ]]; do :; done
  t1="$(now)"
  pid="$(cat "$work/run$n.pid")"
  cpu="$(cpu_now "$pid")"
  if [[ $3 == terminal ]]; then
    sleep 0.1
    tm send-keys -t "run$n" q
  fi
  while [[ ! -s $work/run$n.rc ]]; do sleep 0.01; done
  if [[ $3 == terminal ]]; then
    tm kill-session -t "run$n"
    bytes="$(stat -c %s "$work/run$n.bytes")"
  fi
  [[ $(cat "$work/run$n.rc") == 0 ]] || { echo "morlaven failed ($3)" >&2; exit 1; }
  echo "$((t1 - $(micros "$(cat "$work/run$n.t0")"))) $cpu $bytes" >>"$1"
}

ms() { awk -v u="$1" 'BEGIN {printf "%.1f", u / 1000}'; }
# Per-round ratios A/B of columns of two results files, one a line.
ratios() {  # FILE_A COL_A FILE_B COL_B
  paste -d' ' <(col "$2" "$1") <(col "$4" "$3") |
    awk '{if ($2 > 0) printf "%.3f\n", $1 / $2; else print "-"}'
}
show() {  # LABEL FILE COL: median and every round, in ms
  printf '  %-42s %9s ms   rounds: %s\n' "$1" "$(ms "$(col "$3" "$2" | median)")" \
    "$(col "$3" "$2" | while read -r v; do printf '%s ' "$(ms "$v")"; done)"
}
show_ratio() {  # LABEL FILE_A COL_A FILE_B COL_B
  printf '  %-42s %6sx   rounds: %s\n' "$1" "$(ratios "$2" "$3" "$4" "$5" | median)" \
    "$(ratios "$2" "$3" "$4" "$5" | tr '\n' ' ')"
}
rate() { awk -v b="$bytes" '$1 > 0 {print b / $1}' <(col 1 "$1") | median | xargs printf %.1f; }

echo "Copy benchmark on $(df --output=fstype "$work" | tail -1) ($work), $pairs paired rounds, $(nproc) cores"
for size in $sizes; do
  bytes="$(bytes_of "$size")"
  head -c "$bytes" /dev/urandom >"$day"
  for d in SUNG MONG TUEG WEDG THUG FRIG SATG; do ln -f "$day" "$board/BBS/DAYS/$d"; done
  cat "$day" >/dev/null  # warm the page cache
  rm -f "$work"/*.res
  settle
  timed "$work/warm.res" program  # warm-up of the binary and the board
  load0="$(cut -d' ' -f1 /proc/loadavg)"
  order=(h c s d f t)
  for ((i = 0; i < pairs; i++)); do
    for ((k = 0; k < ${#order[@]}; k++)); do  # the order turns each round
      case "${order[$(((k + i) % ${#order[@]}))]}" in
        h) settle && timed "$work/h.res" program ;;
        c) settle && timed "$work/c.res" careful ;;
        d) settle && timed "$work/d.res" dd_direct ;;
        f) settle && timed "$work/f.res" dd_fsync ;;
        s) snapshot_run "$work/s.res" "$size-$i" headless ;;
        t) if ((terminal)); then snapshot_run "$work/t.res" "t$size-$i" terminal; fi ;;
      esac
    done
  done
  load1="$(cut -d' ' -f1 /proc/loadavg)"
  # Peak memory (maximum resident set size) of one more run, untimed.
  peak="-"
  if [[ -x /usr/bin/time ]]; then
    settle
    MORLAVEN_DRIVES="C=$board" TERM=dumb /usr/bin/time -f %M -o "$work/peak" \
      "$binary" "$config" </dev/null >/dev/null 2>&1
    peak="$(cat "$work/peak")"
  fi

  echo
  echo "Day file of $size ($bytes bytes); load average $load0 at the start, $load1 at the end"
  show "careful cp install, wall" "$work/c.res" 1
  show "careful cp install, CPU" "$work/c.res" 2
  show "morlaven headless, wall" "$work/h.res" 1
  show "morlaven headless, CPU" "$work/h.res" 2
  show "morlaven headless, to the pause snapshot" "$work/s.res" 1
  if ((terminal)); then
    show "morlaven on tmux, to the pause snapshot" "$work/t.res" 1
    show "morlaven on tmux, CPU to the snapshot" "$work/t.res" 2
    echo "  bytes sent to the terminal in the whole run: $(col 3 "$work/t.res" | median)"
  fi
  show "dd oflag=direct" "$work/d.res" 1
  show "dd conv=fsync" "$work/f.res" 1
  echo " Ratios, medians of the rounds' ratios"
  show_ratio "headless / careful cp install, wall" "$work/h.res" 1 "$work/c.res" 1
  show_ratio "headless / careful cp install, CPU" "$work/h.res" 2 "$work/c.res" 2
  if ((terminal)); then
    show_ratio "tmux / headless, to the snapshot" "$work/t.res" 1 "$work/s.res" 1
  fi
  show_ratio "headless / dd oflag=direct, wall" "$work/h.res" 1 "$work/d.res" 1
  show_ratio "headless / dd conv=fsync, wall" "$work/h.res" 1 "$work/f.res" 1
  show_ratio "careful cp install / dd oflag=direct" "$work/c.res" 1 "$work/d.res" 1
  echo "  rates, MB/s: disk direct $(rate "$work/d.res"), disk fsync $(rate "$work/f.res")," \
    "careful cp install $(rate "$work/c.res"), morlaven headless $(rate "$work/h.res")"
  echo "  peak memory (maximum resident set size), headless: $peak KB"
done
exit 0
