#!/usr/bin/env bash
# The fatal report on a real terminal: the report, the key prompt, the one
# hidden key, and a usable shell afterwards; a signal at the prompt on a
# line of its own; nothing drawn before a failure
# of the welcome-file check; no prompt when either stream is redirected.
set -u
bin="$(readlink -f "$1")"
command -v tmux >/dev/null || exit 77
tmp="${MORLAVEN_TEST_TMP:-/tmp}"
mkdir -p "$tmp" && work="$(mktemp -d "$tmp/fatal-XXXXXX")" || exit 1
sock="morlaven-fatal-$$"
# The server is killed and its socket removed (an ended server leaves it).
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
  rm -rf "$work"
}
trap cleanup EXIT
session=t
fail() { echo "FAIL: $*"; tmux -L "$sock" capture-pane -p -t "$session"; exit 1; }

# Starts a fresh shell in session $1 and runs command $2 in it.
start() {
  session="$1"
  tmux -L "$sock" new-session -d -s "$session" -x 80 -y 25 \
    "env -i PATH=/usr/bin:/bin HOME=$work LANG=C.UTF-8 TERM=xterm-256color HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile"
  sleep 0.5
  tmux -L "$sock" send-keys -t "$session" "cd $work; $2; echo status=\$?" Enter
}
screen() { tmux -L "$sock" capture-pane -p -J -t "$session"; }
wait_for() {
  for _ in $(seq 50); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
report="in line No line number in module MORLAVEN at address"

start t "MORLAVEN_DRIVES=C=$work $bin"
wait_for "Hit any key to return to system" || fail "no key prompt"
screen | grep -qF "Bad file name or number $report 13A5:0041" ||
  fail "no report line"
sleep 0.5
screen | grep -Eq "^status=[0-9]" && fail "ended without a key"
tmux -L "$sock" send-keys -t t x
wait_for "status=52" || fail "the key did not end the report"
# The key was read without being shown.
screen | grep -q "system.*x" && fail "the key was echoed"
tmux -L "$sock" send-keys -t t "echo typed-back" Enter
wait_for "typed-back" || fail "the shell does not echo afterwards"

# A signal at the prompt: its line starts on a line of its own, below the
# prompt, not glued onto it.
start sig "MORLAVEN_DRIVES=C=$work $bin"
wait_for "Hit any key to return to system" || fail "no key prompt"
shell="$(tmux -L "$sock" display-message -p -t sig '#{pane_pid}')"
run="$(pgrep -P "$shell" | head -n 1)"
[[ -n $run ]] || fail "no run to signal"
kill -TERM "$run"
wait_for "status=143" || fail "SIGTERM did not end the report"
screen | grep -q "^morlaven: stopped by SIGTERM" ||
  fail "the signal's line does not start a line"
screen | grep -q "system.*morlaven" && fail "the line is glued onto the prompt"

# No welcome file: the check comes before anything is drawn, so the
# terminal shows the report below the command line and no backdrop.
mkdir -p "$work/BBS/DAYS"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$work/BBS/MORLAVEN.CFG"
printf 'today\r\n' >"$work/BBS/DAYS/SUNG"
start welcome "MORLAVEN_DRIVES=C=$work $bin 'C:\\BBS\\MORLAVEN.CFG'"
wait_for "Hit any key to return to system" || fail "no key prompt"
screen | grep -qF "File not found $report 13A5:0093" || fail "no report line"
# The terminal was not taken over: the command line stands above the report.
screen | grep -qF "echo status=" || fail "the terminal was cleared"
# A key typed before the prompt's delay is over is emptied away: try again.
ended=""
for _ in 1 2 3; do
  sleep 0.5
  tmux -L "$sock" send-keys -t welcome x
  wait_for "status=53" && ended=yes && break
done
[[ -n $ended ]] || fail "the key did not end the report"
screen | grep -qF "▒" && fail "the backdrop was drawn"

# Either stream redirected: no prompt and no wait.
start input "MORLAVEN_DRIVES=C=$work $bin </dev/null"
wait_for "status=52" || fail "waited with standard input redirected"
screen | grep -qF "Bad file name or number $report" || fail "no report line"
screen | grep -qF "Hit any key" && fail "prompt with standard input redirected"
start output "MORLAVEN_DRIVES=C=$work $bin >out.txt"
wait_for "status=52" || fail "waited with standard output redirected"
grep -qF "Bad file name or number $report" "$work/out.txt" ||
  fail "no report in the file"
grep -qF "Hit any key" "$work/out.txt" && fail "prompt with standard output redirected"
echo "fatal report on a terminal: ok"
