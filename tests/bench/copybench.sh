#!/usr/bin/env bash
# The copy benchmark: one day file (100 MB) installed by the program
# headless and on an 80 x 25 tmux terminal, against cp --reflink=never on
# the same file system, warm cache. The copy phase is timed from the start
# of the program to the moment its pause snapshot (MORLAVEN_SCREEN_DUMP)
# appears; the median of several warm runs is reported. Figures only: it
# passes or fails nothing.
#
#   copybench.sh MORLAVEN [WORKDIR]
#   RUNS=5 SIZE_MB=100 copybench.sh build-x/morlaven /var/tmp
set -euo pipefail
export LC_ALL=C  # $EPOCHREALTIME with a decimal point

binary="$(realpath "$1")"
runs="${RUNS:-5}"
size_mb="${SIZE_MB:-100}"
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

# The board: every weekday's day file is the one file, so today's date
# does not matter.
board="$work/board"
mkdir -p "$board/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$board/BBS/WEEKDAY.CFG"
head -c "$((size_mb << 20))" /dev/urandom >"$work/day"
for d in SUNG MONG TUEG WEDG THUG FRIG SATG; do ln "$work/day" "$board/BBS/DAYS/$d"; done
old_welcome() { printf "yesterday's screen\r\n" >"$board/BBS/MORLAVEN"; }
config='C:\BBS\WEEKDAY.CFG'
cat "$work/day" >/dev/null  # warm the page cache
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
  cp --reflink=never "$work/day" "$work/cp.dest"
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
peak_headless=""
peak_terminal=""
if [[ -x /usr/bin/time ]]; then
  old_welcome
  MORLAVEN_DRIVES="C=$board" TERM=dumb /usr/bin/time -f %M -o "$work/peak.headless" \
    "$binary" "$config" </dev/null >/dev/null 2>&1
  peak_headless="$(cat "$work/peak.headless")"
  if command -v tmux >/dev/null; then
    terminal_run p /usr/bin/time -f %M -o "'$work/peak.terminal'" >/dev/null
    peak_terminal="$(cat "$work/peak.terminal")"
  fi
fi

cp_ms="$(printf '%s\n' "${cps[@]}" | median)"
cpsync_ms="$(printf '%s\n' "${cpsyncs[@]}" | median)"
headless_ms="$(printf '%s\n' "${headless[@]}" | median)"
echo "Copy of a ${size_mb} MB day file on $(df --output=fstype "$work" | tail -1), median of $runs warm runs"
printf '  %-34s %9s ms   runs: %s\n' "cp --reflink=never" "$(ms "$cp_ms")" \
  "$(for v in "${cps[@]}"; do printf '%s ' "$(ms "$v")"; done)"
printf '  %-34s %9s ms   runs: %s\n' "cp, then fsync of the copy" "$(ms "$cpsync_ms")" \
  "$(for v in "${cpsyncs[@]}"; do printf '%s ' "$(ms "$v")"; done)"
printf '  %-34s %9s ms   runs: %s\n' "morlaven headless" "$(ms "$headless_ms")" \
  "$(for v in "${headless[@]}"; do printf '%s ' "$(ms "$v")"; done)"
if ((${#terminal[@]})); then
  terminal_ms="$(printf '%s\n' "${terminal[@]}" | median)"
  printf '  %-34s %9s ms   runs: %s\n' "morlaven on tmux 80 x 25" "$(ms "$terminal_ms")" \
    "$(for v in "${terminal[@]}"; do printf '%s ' "$(ms "$v")"; done)"
fi
if ((${#flushes[@]})); then
  flush_ms="$(printf '%s\n' "${flushes[@]}" | median)"
  printf '  %-34s %9s ms   runs: %s\n' "of which flush to disk and rename" "$(ms "$flush_ms")" \
    "$(for v in "${flushes[@]}"; do printf '%s ' "$(ms "$v")"; done)"
fi
echo "Ratios to cp (targets: headless within 4x, terminal within 5x)"
echo "  headless: $(ratio "$headless_ms" "$cp_ms")x   (to cp + fsync: $(ratio "$headless_ms" "$cpsync_ms")x)"
if [[ -n ${flush_ms:-} ]]; then
  echo "  headless without the flush and rename: $(ratio "$((headless_ms - flush_ms))" "$cp_ms")x (estimate: medians of separate runs)"
fi
if ((${#terminal[@]})); then
  echo "  terminal: $(ratio "$terminal_ms" "$cp_ms")x   (to cp + fsync: $(ratio "$terminal_ms" "$cpsync_ms")x)"
  if [[ -n ${flush_ms:-} ]]; then
    echo "  terminal without the flush and rename: $(ratio "$((terminal_ms - flush_ms))" "$cp_ms")x (estimate, as above)"
  fi
  echo "Terminal output per run: ${bytes} bytes received by tmux (pipe-pane, whole run)"
fi
if [[ -n ${frames:-} ]]; then
  echo "  write() calls to /dev/tty: $frames ($frame_bytes bytes) in the whole run;" \
    "$copy_frames ($copy_bytes bytes) up to the pause"
  echo "  flush to disk and rename before the pause: $flush ms (strace -T)"
fi
[[ -n $peak_headless ]] && echo "Peak memory (maximum resident set size): headless ${peak_headless} KB${peak_terminal:+, terminal ${peak_terminal} KB}"
exit 0
