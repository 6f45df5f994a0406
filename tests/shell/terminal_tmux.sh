#!/usr/bin/env bash
# Real-terminal checks of the presenter, the pause and the signal paths, in
# tmux panes of 80 x 25: glyphs and colours as a user sees them; a terminal
# left usable after a normal end, SIGINT, SIGTERM, SIGHUP and a stop; the
# pause's length and the key that ends it.
#
#   terminal_tmux.sh MORLAVEN PRESENT_PROBE
set -uo pipefail

probe="$2"
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi

base="${MORLAVEN_TEST_TMP:-/tmp}/terminal-tmux.$$"
rm -rf "$base"
mkdir -p "$base"
socket="morlaven-terminal-$$"
tm() { tmux -L "$socket" -f /dev/null "$@"; }
# The server is killed and its socket removed: a server that has ended
# by itself leaves the socket file behind.
cleanup() {
  tm kill-server 2>/dev/null
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  rm -rf "$base"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# A session running a bash script (no job control, so bash keeps no terminal
# state of its own that would hide what the probe left behind).
start() {
  local name="$1" script="$2"
  printf '%s\n' "$script" >"$base/$name.sh"
  tm new-session -d -s "$name" -x 80 -y 25 \
    "env -i PATH=/usr/bin:/bin HOME=$base LANG=C.UTF-8 TERM=xterm-256color \
     bash --norc --noprofile $base/$name.sh; sleep 30"
}
screen() { tm capture-pane -p -t "$1"; }
colours() { tm capture-pane -p -e -t "$1"; }
flag() { tm display -p -t "$1" "#{$2}"; }
# Waits up to $2 seconds for a file, or for a text on the screen of $1.
wait_file() {
  local file="$1" limit="${2:-10}" i
  for ((i = 0; i < limit * 20; i++)); do
    [[ -s $file ]] && return 0
    sleep 0.05
  done
  return 1
}
wait_text() {
  local name="$1" text="$2" limit="${3:-10}" i
  for ((i = 0; i < limit * 20; i++)); do
    screen "$name" | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  return 1
}
modes_restored() {  # the stty -a output in $1 has canonical input and echo
  grep -qw -- icanon "$1" && grep -qw -- echo "$1" &&
    ! grep -qw -- -icanon "$1" && ! grep -qw -- -echo "$1"
}

# --- What the screen shows, and SIGINT, SIGTERM and SIGHUP. The trap keeps
# the script going after the probe dies (a handler, unlike an ignore, is not
# inherited by the probe).
for sig in INT TERM HUP; do
  start "sig$sig" "trap : INT
\"$probe\" --hold --ready $base/$sig.pid
echo \"rc:\$?\"
stty -a >$base/$sig.stty
read -r line
echo \"line:[\$line]\""
done
for sig in INT TERM HUP; do
  name="sig$sig"
  wait_file "$base/$sig.pid" || { fail "$sig: the probe did not start"; continue; }
  sleep 0.2
  if [[ $sig == INT ]]; then
    shown="$(screen "$name")"
    coloured="$(colours "$name")"
    # Glyphs of code page 437 as UTF-8.
    [[ $shown == *"BLUE RED CYAN BROWN"* ]] && [[ $shown == *"☺▒═█■⌂"* ]] &&
      [[ $shown == *"$(printf '▒%.0s' {1..79})"* ]] &&
      pass "glyphs" || fail "glyphs: $shown"
    # PC colours 1, 4, 3, 6 are ANSI 4, 1, 6, 3: blue and red swapped.
    ok=1
    for want in $'\e[34m\e[40mBLUE' $'\e[31mRED' $'\e[36mCYAN' $'\e[33mBROWN' \
      $'\e[97m\e[44m☺' $'\e[5m\e[93mBLINK' $'\e[97m\e[41mWHITE ON RED'; do
      [[ $coloured == *"$want"* ]] || { ok=0; fail "colour ${want#?}"; }
    done
    ((ok)) && pass "PC colours in ANSI order, blink"
    [[ $(flag "$name" cursor_flag) == 0 && $(flag "$name" wrap_flag) == 0 ]] &&
      pass "cursor hidden and autowrap off while drawing" ||
      fail "cursor or autowrap while drawing"
    tm send-keys -t "$name" C-c
  else
    kill "-$sig" "$(cat "$base/$sig.pid")"
  fi
  code=$((128 + $(kill -l "$sig")))
  if wait_text "$name" "rc:"; then
    screen "$name" | grep -q "rc:$code" && pass "SIG$sig: died by the signal" ||
      fail "SIG$sig: status $(screen "$name" | grep -o 'rc:[0-9]*')"
  else
    fail "SIG$sig: the probe did not end"
    continue
  fi
  wait_file "$base/$sig.stty" 5
  modes_restored "$base/$sig.stty" && pass "SIG$sig: echo and line editing back" ||
    fail "SIG$sig: modes $(grep -o -- '-\?icanon\|-\?echo\b' "$base/$sig.stty" | tr '\n' ' ')"
  [[ $(flag "$name" cursor_flag) == 1 && $(flag "$name" wrap_flag) == 1 ]] &&
    pass "SIG$sig: cursor shown, autowrap on" || fail "SIG$sig: cursor or autowrap"
  # Typed and edited on the line: "abx", a backspace, "c".
  tm send-keys -t "$name" abx BSpace c Enter
  if wait_text "$name" "line:[abc]" 5; then
    screen "$name" | grep -qx "abc" && pass "SIG$sig: typing echoed and edited" ||
      fail "SIG$sig: typing not echoed"
  else
    fail "SIG$sig: line editing: $(screen "$name" | grep 'line:')"
  fi
done

# --- The 5-second pause: three runs at once, the median of their lengths;
# then where the cursor is left.
for n in 1 2 3; do
  start "pause$n" "\"$probe\" --pause 5 --dissolve --stats $base/pause$n.stats
echo \"rc:\$?\""
done
for n in 1 2 3; do wait_file "$base/pause$n.stats" 15; done
times=()
for n in 1 2 3; do
  times+=("$(awk '{print $6}' "$base/pause$n.stats" 2>/dev/null)")
done
median="$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)"
echo "pause lengths (ms): ${times[*]}; median $median"
# 91 ticks of 1/18.2 s: 5000 ms; one tick is 55 ms; a loaded machine may be late.
if [[ -n $median ]] && ((median >= 4940 && median <= 5600)); then
  pass "5-second pause: median $median ms"
else
  fail "5-second pause: median ${median:-none} ms"
fi
if wait_text pause1 "rc:0" 5; then
  # The dissolve blanked everything; the cursor stood at row 6, column 11.
  row6="$(screen pause1 | sed -n 6p)"
  [[ $row6 == "          rc:0" ]] && pass "dissolved; cursor left at the console cursor" ||
    fail "after the run: row 6 is [$row6]; screen: $(screen pause1)"
else
  fail "pause run did not end"
fi
echo "bytes sent by a pause-and-dissolve run: $(cat "$base/pause1.stats")"

# --- A key ends the pause at once and is still there for the next reader.
start key "\"$probe\" --pause 5 --ready $base/key.pid --stats $base/key.stats
read -r -t 2 -n 1 k
echo \"got:[\$k]\""
if wait_file "$base/key.pid"; then
  sleep 0.3
  tm send-keys -t key x
  if wait_text key "got:" 5; then
    screen key | grep -qF "got:[x]" && pass "the key stays queued" ||
      fail "key: $(screen key | grep got:)"
    ms="$(awk '{print $6}' "$base/key.stats")"
    ((ms < 1500)) && pass "a key ends the pause ($ms ms after the start)" ||
      fail "key pause took $ms ms"
  else
    fail "key: the run did not end"
  fi
else
  fail "key: the probe did not start"
fi

# --- Stop and continue under a job-control shell (dash keeps no terminal
# state of its own for a stopped job, so what shows is the probe's doing).
tm new-session -d -s stop -x 80 -y 25 \
  "env -i PATH=/usr/bin:/bin HOME=$base LANG=C.UTF-8 TERM=xterm-256color PS1='$ ' dash -i"
sleep 0.3
tm send-keys -t stop "\"$probe\" --hold --ready $base/stop.pid" Enter
if wait_file "$base/stop.pid"; then
  sleep 0.2
  tm send-keys -t stop C-z
  if wait_text stop "Stopped" 5; then
    tm send-keys -t stop "stty -a >$base/stop.stty" Enter
    wait_file "$base/stop.stty" 5
    modes_restored "$base/stop.stty" && [[ $(flag stop cursor_flag) == 1 ]] &&
      pass "stop: terminal restored" || fail "stop: terminal not restored"
    tm send-keys -t stop clear Enter
    sleep 0.3
    tm send-keys -t stop fg Enter
    if wait_text stop "BLUE RED CYAN BROWN" 5; then
      sleep 0.2
      [[ $(flag stop cursor_flag) == 0 ]] && screen stop | grep -qF "☺▒═█■⌂" &&
        pass "continue: taken over and redrawn" || fail "continue: not taken over"
    else
      fail "continue: not redrawn: $(screen stop)"
    fi
    tm send-keys -t stop C-c
    sleep 0.3
    tm send-keys -t stop "echo rc:\$?" Enter
    wait_text stop "rc:130" 5 && pass "stop: SIGINT after continue" ||
      fail "stop: $(screen stop | grep rc:)"
  else
    fail "stop: the shell did not report a stop: $(screen stop)"
  fi
else
  fail "stop: the probe did not start"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all terminal checks passed"
