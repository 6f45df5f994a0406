#!/usr/bin/env bash
# The copy benchmark: one day file (100 MB) installed by the program
# headless and on an 80 x 25 tmux terminal, against cp --reflink=never on
# the same file system, warm cache. The copy phase is timed from the start
# of the program to the moment its pause snapshot (MORLAVEN_SCREEN_DUMP)
# appears; the median of several warm runs is reported, with the ratios to
# cp followed by an fsync of its copy (as durable as the program's copy).
# Then the same for a large day file (1 GB), headless and on the terminal,
# with peak memory: the time should grow linearly and the memory not at all.
# Figures only: it passes or fails nothing.
#
#   copybench.sh MORLAVEN [WORKDIR]
#   RUNS=5 SIZE_MB=100 LARGE_MB=1024 LARGE_RUNS=3 copybench.sh build-x/morlaven /var/tmp
#   (LARGE_MB=0 leaves the large day file out)
set -euo pipefail
export LC_ALL=C  # $EPOCHREALTIME with a decimal point

binary="$(realpath "$1")"
runs="${RUNS:-5}"
size_mb="${SIZE_MB:-100}"
large_mb="${LARGE_MB:-1024}"
large_runs="${LARGE_RUNS:-3}"
work="$(realpath "$(mktemp -d "${2:-${TMPDIR:-/tmp}}/copybench.XXXXXX")")"
socket="copybench-$$"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  if command -v tmux >/dev/null; then tm kill-server 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

micros() { local t="${1/./}"; echo "$((10#$t))"; }
now() { micros "$EPOCHREALTIME"; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]}'; }
ms() { awk -v u="$1" 'BEGIN {printf "%.1f", u / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
figures() {  # LABEL RUN...: the median and every run, in ms
  local label="$1"
  shift
  printf '  %-34s %9s ms   runs: %s\n' "$label" "$(ms "$(printf '%s\n' "$@" | median)")" \
    "$(for v in "$@"; do printf '%s ' "$(ms "$v")"; done)"
}
ratios() {  # NAME MS CP_SYNC_MS CP_MS
  echo "  $1: $(ratio "$2" "$3")x cp + fsync   ($(ratio "$2" "$4")x cp)"
}

# The board: every weekday's day file is the one file, so today's date
# does not matter.
board="$work/board"
mkdir -p "$board/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$board/BBS/WEEKDAY.CFG"
day="$work/day"  # the day file of the runs, and cp's source
head -c "$((size_mb << 20))" /dev/urandom >"$day"
link_day() { for d in SUNG MONG TUEG WEDG THUG FRIG SATG; do ln -f "$day" "$board/BBS/DAYS/$d"; done; }
link_day
old_welcome() { printf "yesterday's screen\r\n" >"$board/BBS/MORLAVEN"; }
config='C:\BBS\WEEKDAY.CFG'
cat "$day" >/dev/null  # warm the page cache
# Every timed run starts with nothing waiting to be written back, so that
# no run pays for the dirty pages of the one before it.
settle() { sync -f "$work"; }

# (a) Headless: nobody can see the screen, every wait is skipped.
headless_run() {  # prints the copy phase in microseconds
  local dump="$work/headless.dump" t0 t1 pid
  old_welcome
  rm -f "$dump"
  settle
  t0="$(now)"
  MORLAVEN_DRIVES="C=$board" MORLAVEN_SCREEN_DUMP="$dump" TERM=dumb \
    "$binary" "$config" </dev/null >/dev/null 2>&1 &
  pid=$!
  while [[ ! -s $dump ]]; do
    kill -0 "$pid" 2>/dev/null || break
  done
  t1="$(now)"
  wait "$pid" || { echo "morlaven failed" >&2; exit 1; }
  echo "$((t1 - t0))"
}
headless_run >/dev/null  # warm-up
headless=()
for ((i = 0; i < runs; i++)); do headless+=("$(headless_run)"); done

# What of it is the flush of the new welcome file to disk and its rename
# (which cp does not do): the same runs traced with strace, whose seccomp
# filter stops only at these calls.
flushes=()
if command -v strace >/dev/null; then
  for ((i = 0; i < runs; i++)); do
    old_welcome
    settle
    MORLAVEN_DRIVES="C=$board" TERM=dumb strace --seccomp-bpf -T \
      -e trace=fsync,fdatasync,rename,renameat2 -o "$work/flush.strace" \
      "$binary" "$config" </dev/null >/dev/null 2>&1
    flushes+=("$(awk '{match($0, /<[0-9.]+>$/); f += substr($0, RSTART + 1, RLENGTH - 2)}
      END {printf "%d\n", f * 1e6}' "$work/flush.strace")")
  done
fi

# (c) cp on the same file system, and cp followed by an fsync of the copy
# (the program flushes its copy to disk before it renames it into place).
cp_run() {
  local t0 t1
  rm -f "$work/cp.dest"
  settle
  t0="$(now)"
  cp --reflink=never "$day" "$work/cp.dest"
  [[ ${1:-} == sync ]] && sync "$work/cp.dest"
  t1="$(now)"
  echo "$((t1 - t0))"
}
cp_run >/dev/null
cps=()
cpsyncs=()
for ((i = 0; i < runs; i++)); do
  cps+=("$(cp_run)")
  cpsyncs+=("$(cp_run sync)")
done
rm -f "$work/cp.dest"

# (b) On a real terminal: tmux, 80 x 25, UTF-8, indexed colours. The pane
# starts the program once its output is being counted; a key ends the
# pause once the snapshot is there.
terminal_run() {  # N [wrapper...]; prints the copy phase in microseconds
  local n="$1" dump="$work/tmux$1.dump" go="$work/tmux$1.go" t1
  shift
  old_welcome
  rm -f "$dump" "$work/tmux$n.t0" "$work/tmux$n.rc"
  cat >"$work/tmux$n.sh" <<EOF
while [[ ! -e '$go' ]]; do sleep 0.01; done
echo "\$EPOCHREALTIME" >'$work/tmux$n.t0'
MORLAVEN_DRIVES='C=$board' MORLAVEN_SCREEN_DUMP='$dump' $* '$binary' '$config'
echo "\$?" >'$work/tmux$n.rc'
EOF
  tm new-session -d -s "run$n" -x 80 -y 25 \
    "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm-256color LC_ALL=C.UTF-8 \
     bash --norc --noprofile $work/tmux$n.sh; sleep 30"
  tm pipe-pane -t "run$n" "cat >'$work/tmux$n.bytes'"
  settle
  touch "$go"
  while [[ ! -s $dump ]]; do :; done
  t1="$(now)"
  sleep 0.2
  tm send-keys -t "run$n" q
  while [[ ! -s $work/tmux$n.rc ]]; do sleep 0.05; done
  tm kill-session -t "run$n"
  [[ $(cat "$work/tmux$n.rc") == 0 ]] || { echo "morlaven failed in tmux" >&2; exit 1; }
  echo "$((t1 - $(micros "$(cat "$work/tmux$n.t0")")))"
}
terminal=()
if command -v tmux >/dev/null; then
  terminal_run 0 >/dev/null  # warm-up
  for ((i = 1; i <= runs; i++)); do terminal+=("$(terminal_run "$i")"); done
  bytes="$(for ((i = 1; i <= runs; i++)); do stat -c %s "$work/tmux$i.bytes"; done | median)"
fi

# Frames and bytes sent to the terminal (write() calls to /dev/tty), the
# flush and rename, and peak memory: from extra runs, not timed.
if command -v strace >/dev/null && command -v tmux >/dev/null; then
  terminal_run s strace -y -e trace=write,fsync,fdatasync,rename,renameat2 -T \
    -o "'$work/tmux.strace'" >/dev/null
  read -r frames frame_bytes copy_frames copy_bytes flush < <(awk -v dump="$work/tmuxs.dump" '
    index($0, "</dev/tty>") && /^write\(/ {
      n++; b += $(NF - 1)
      if (!paused) { cn++; cb += $(NF - 1) }
    }
    index($0, "<" dump ">") && /--- pause/ { paused = 1 }
    /^(fsync|fdatasync|rename|renameat2)\(/ && !paused {
      match($0, /<[0-9.]+>$/); f += substr($0, RSTART + 1, RLENGTH - 2)
    }
    END { printf "%d %d %d %d %.1f\n", n, b, cn, cb, f * 1000 }' "$work/tmux.strace")
fi
# Peak memory (maximum resident set size) of one headless and one terminal
# run, in KB: sets peak_headless and peak_terminal (empty without the tools).
peak_memory() {  # TAG
  peak_headless=""
  peak_terminal=""
  [[ -x /usr/bin/time ]] || return 0
  old_welcome
  MORLAVEN_DRIVES="C=$board" TERM=dumb /usr/bin/time -f %M -o "$work/peak.$1" \
    "$binary" "$config" </dev/null >/dev/null 2>&1
  peak_headless="$(cat "$work/peak.$1")"
  if command -v tmux >/dev/null; then
    terminal_run "p$1" /usr/bin/time -f %M -o "'$work/peak.$1.terminal'" >/dev/null
    peak_terminal="$(cat "$work/peak.$1.terminal")"
  fi
}
peak_memory small

cp_ms="$(printf '%s\n' "${cps[@]}" | median)"
cpsync_ms="$(printf '%s\n' "${cpsyncs[@]}" | median)"
headless_ms="$(printf '%s\n' "${headless[@]}" | median)"
echo "Copy of a ${size_mb} MB day file on $(df --output=fstype "$work" | tail -1), median of $runs warm runs"
figures "cp --reflink=never" "${cps[@]}"
figures "cp, then fsync of the copy" "${cpsyncs[@]}"
figures "morlaven headless" "${headless[@]}"
if ((${#terminal[@]})); then
  terminal_ms="$(printf '%s\n' "${terminal[@]}" | median)"
  figures "morlaven on tmux 80 x 25" "${terminal[@]}"
fi
if ((${#flushes[@]})); then
  flush_ms="$(printf '%s\n' "${flushes[@]}" | median)"
  figures "of which flush to disk and rename" "${flushes[@]}"
fi
echo "Ratios, median to median (targets: headless within 1.15x of cp + fsync, terminal within 1.3x)"
ratios headless "$headless_ms" "$cpsync_ms" "$cp_ms"
if [[ -n ${flush_ms:-} ]]; then
  echo "  headless without the flush and rename: $(ratio "$((headless_ms - flush_ms))" "$cp_ms")x cp (estimate: medians of separate runs)"
fi
if ((${#terminal[@]})); then
  ratios terminal "$terminal_ms" "$cpsync_ms" "$cp_ms"
  echo "Terminal output per run: ${bytes} bytes received by tmux (pipe-pane, whole run; target: at most 16.7 KB)"
fi
if [[ -n ${frames:-} ]]; then
  echo "  write() calls to /dev/tty: $frames ($frame_bytes bytes) in the whole run;" \
    "$copy_frames ($copy_bytes bytes) up to the pause"
  echo "  flush to disk and rename before the pause: $flush ms (strace -T)"
fi
[[ -n $peak_headless ]] && echo "Peak memory (maximum resident set size, ${size_mb} MB): headless ${peak_headless} KB${peak_terminal:+, terminal ${peak_terminal} KB}"

# The large day file: the same runs, fewer of them, and the time per MB
# against the one above.
((large_mb > 0)) || exit 0
rm -f "$day" "$work/cp.dest"
day="$work/day.large"
head -c "$((large_mb << 20))" /dev/urandom >"$day"
link_day
cat "$day" >/dev/null
large_headless=()
for ((i = 0; i < large_runs; i++)); do large_headless+=("$(headless_run)"); done
large_cps=()
large_cpsyncs=()
for ((i = 0; i < large_runs; i++)); do
  large_cps+=("$(cp_run)")
  large_cpsyncs+=("$(cp_run sync)")
done
rm -f "$work/cp.dest"
large_terminal=()
if command -v tmux >/dev/null; then
  for ((i = 1; i <= large_runs; i++)); do large_terminal+=("$(terminal_run "L$i")"); done
fi
peak_memory large
per_mb() { awk -v u="$1" -v mb="$2" 'BEGIN {printf "%.3f", u / 1000 / mb}'; }
large_cp_ms="$(printf '%s\n' "${large_cps[@]}" | median)"
large_cpsync_ms="$(printf '%s\n' "${large_cpsyncs[@]}" | median)"
large_headless_ms="$(printf '%s\n' "${large_headless[@]}" | median)"
echo
echo "Copy of a ${large_mb} MB day file, median of $large_runs warm runs"
figures "cp --reflink=never" "${large_cps[@]}"
figures "cp, then fsync of the copy" "${large_cpsyncs[@]}"
figures "morlaven headless" "${large_headless[@]}"
if ((${#large_terminal[@]})); then
  large_terminal_ms="$(printf '%s\n' "${large_terminal[@]}" | median)"
  figures "morlaven on tmux 80 x 25" "${large_terminal[@]}"
fi
ratios headless "$large_headless_ms" "$large_cpsync_ms" "$large_cp_ms"
[[ -n ${large_terminal_ms:-} ]] &&
  ratios terminal "$large_terminal_ms" "$large_cpsync_ms" "$large_cp_ms"
echo "Linear time: ms per MB, ${size_mb} MB against ${large_mb} MB"
echo "  headless $(per_mb "$headless_ms" "$size_mb") against $(per_mb "$large_headless_ms" "$large_mb")"
[[ -n ${large_terminal_ms:-} && -n ${terminal_ms:-} ]] &&
  echo "  terminal $(per_mb "$terminal_ms" "$size_mb") against $(per_mb "$large_terminal_ms" "$large_mb")"
echo "  cp + fsync $(per_mb "$cpsync_ms" "$size_mb") against $(per_mb "$large_cpsync_ms" "$large_mb")"
[[ -n $peak_headless ]] && echo "Peak memory: headless ${peak_headless} KB${peak_terminal:+, terminal ${peak_terminal} KB}"
exit 0
