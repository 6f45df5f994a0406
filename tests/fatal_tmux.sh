#!/usr/bin/env bash
# The fatal report on a real terminal: the report, the key prompt, the one
# hidden key, and a usable shell afterwards.
set -u
bin="$(readlink -f "$1")"
command -v tmux >/dev/null || exit 77
work="$(mktemp -d "${MORLAVEN_TEST_TMP:-/tmp}/fatal-XXXXXX")"
sock="morlaven-fatal-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; tmux -L "$sock" capture-pane -p -t t; exit 1; }

tmux -L "$sock" new-session -d -s t -x 80 -y 25 \
  "env -i PATH=/usr/bin:/bin HOME=$work LANG=C.UTF-8 TERM=xterm-256color PS1='$ ' bash --norc --noprofile"
sleep 0.5
tmux -L "$sock" send-keys -t t "cd $work; MORLAVEN_DRIVES=C=$work $bin; echo status=\$?" Enter

screen() { tmux -L "$sock" capture-pane -p -J -t t; }
wait_for() {
  for _ in $(seq 50); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
wait_for "Hit any key to return to system" || fail "no key prompt"
screen | grep -qF "Bad file name or number in line No line number in module MORLAVEN at address 13A5:0041" ||
  fail "no report line"
sleep 0.5
screen | grep -Eq "^status=[0-9]" && fail "ended without a key"
tmux -L "$sock" send-keys -t t x
wait_for "status=52" || fail "the key did not end the report"
# The key was read without being shown.
screen | grep -q "system.*x" && fail "the key was echoed"
tmux -L "$sock" send-keys -t t "echo typed-back" Enter
wait_for "typed-back" || fail "the shell does not echo afterwards"
echo "fatal report on a terminal: ok"
