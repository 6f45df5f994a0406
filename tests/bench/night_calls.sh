#!/usr/bin/env bash
# The system calls of one 4 KB night: a board with its configuration, an old
# welcome file and the seven weekday files of 4000 bytes each, run headless
# (no terminal, standard input from /dev/null, as from cron) under strace -f;
# prints the total and the calls by name. Figures only: it passes or fails
# nothing.
#
#   night_calls.sh [MORLAVEN] [set|unset]
#
# "set" (the default) maps C: to the board's own directory with
# MORLAVEN_DRIVES; "unset" runs with MORLAVEN_DRIVES unset, so C: is / and
# the configuration names the board by its host path (the cron default).
# TRACE=FILE keeps the whole trace.
set -euo pipefail

binary="$(realpath "${1:-build/morlaven}")"
mode="${2:-set}"
command -v strace >/dev/null || { echo "night_calls.sh: strace is needed" >&2; exit 2; }

# A DOS-name directory (eight characters), so that the unset mode can name it.
d="$(mktemp -d /var/tmp/ncXXXXXX)"
trap 'rm -rf "$d"' EXIT
mkdir -p "$d/BBS/DAYS"
case "$mode" in
  set)
    top='C:'
    run=(env "MORLAVEN_DRIVES=C=$d")
    ;;
  unset)
    top="C:${d//\//\\}"
    run=(env -u MORLAVEN_DRIVES)
    ;;
  *) echo "night_calls.sh: the mode is set or unset, not $mode" >&2; exit 2 ;;
esac
printf '%s\\BBS\r\n%s\\BBS\\DAYS\r\n0\r\n' "$top" "$top" >"$d/BBS/MORLAVEN.CFG"
printf 'old\r\n' >"$d/BBS/MORLAVEN"
for day in SUNG MONG TUEG WEDG THUG FRIG SATG; do
  head -c 4096 /dev/urandom | tr -d '\032' | head -c 4000 >"$d/BBS/DAYS/$day"
done

trace="$d/trace.txt"
status=0
(cd "$d" && TERM=dumb "${run[@]}" strace -f -o "$trace" "$binary" "$top\\BBS\\MORLAVEN.CFG" \
  </dev/null >/dev/null 2>"$d/err") || status=$?
if [[ $status -ne 0 ]]; then
  echo "night_calls.sh: the night ended with status $status:" >&2
  cat "$d/err" >&2
fi
[[ -n "${TRACE:-}" ]] && cp "$trace" "$TRACE"

# One line per call: "PID name(...". Signals and exits are not calls.
awk '$2 !~ /^(---|\+\+\+)/ { n = $2; sub(/\(.*/, "", n); if (n != "") c[n]++; t++ }
     END { printf "%d system calls (MORLAVEN_DRIVES %s, status '"$status"')\n", t, "'"$mode"'";
           for (k in c) printf "%7d %s\n", c[k], k }' "$trace" | {
  read -r head; echo "$head"; sort -k1,1nr -k2
}
