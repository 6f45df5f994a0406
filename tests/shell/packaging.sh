#!/usr/bin/env bash
# The package as a packager makes it: a Release build with Debian's own
# flags and -Werror in a scratch tree, installed into a DESTDIR and checked
# against the list of what belongs there, the manual pages linted, the bash
# completion tried, the systemd units verified where systemd is present,
# and the .deb built, its contents listed and lintian run on it where
# lintian is installed. With build-only, the build alone (another compiler).
# Usage: packaging.sh SOURCE-DIR [C++-COMPILER [build-only]]
set -u
src="$(readlink -f "$1")"
compiler="${2:-c++}"
mode="${3:-}"
for tool in dpkg-buildflags dpkg-deb dpkg-shlibdeps cpack groff file; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp="${MORLAVEN_TEST_TMP:-/tmp}"
mkdir -p "$tmp" && work="$(mktemp -d "$tmp/packaging-XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
build="$work/build"
dest="$work/dest"

# The packager's commands.
cd "$src"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
echo "CXXFLAGS=$CXXFLAGS"
echo "LDFLAGS=$LDFLAGS"
cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE=Release -DMORLAVEN_WERROR=ON -DBUILD_TESTING=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j4 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the Release build with dpkg-buildflags and -Werror"; }
grep -i "warning" "$work/configure.log" "$work/build.log" && fail "warnings in the build"
echo "built warning-free with $compiler"
[[ $mode == build-only ]] && exit 0
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null || fail "install"

# What the install tree holds: exactly these files, and the demo board.
expected() {
  printf '%s\n' \
    usr/bin/morlaven \
    usr/bin/morlaven-png \
    usr/share/man/man1/morlaven.1.gz \
    usr/share/man/man1/morlaven-png.1.gz \
    usr/share/doc/morlaven/README.md \
    usr/share/doc/morlaven/copyright \
    usr/share/doc/morlaven/changelog.Debian.gz \
    usr/share/doc/morlaven/examples/README \
    usr/share/doc/morlaven/examples/MORLAVEN.CFG \
    usr/share/doc/morlaven/examples/crontab \
    usr/share/doc/morlaven/examples/morlaven.default \
    usr/share/doc/morlaven/examples/board.env \
    usr/share/doc/morlaven/examples/board.conf \
    usr/lib/systemd/system/morlaven.service \
    usr/lib/systemd/system/morlaven.timer \
    usr/lib/systemd/system/morlaven@.service \
    usr/lib/systemd/system/morlaven@.timer \
    usr/lib/systemd/system/morlaven-report@.service \
    usr/libexec/morlaven/check-unit \
    usr/libexec/morlaven/report-failure \
    usr/libexec/morlaven/retry-locked \
    usr/share/bash-completion/completions/morlaven \
    usr/share/bash-completion/completions/morlaven-png \
    usr/share/lintian/overrides/morlaven
  (cd "$src/demo/board" && find . -type f | sed 's|^\./|usr/share/morlaven/demo-board/|')
}
expected | sort >"$work/expected"
(cd "$dest" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "the installed tree differs from the list"
[[ -x "$dest/usr/bin/morlaven" ]] || fail "the program is not executable"
[[ $(stat -c %a "$dest/usr/share/man/man1/morlaven.1.gz") == 644 ]] || fail "the manual page's mode"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' | cmp - "$dest/usr/share/doc/morlaven/examples/MORLAVEN.CFG" ||
  fail "the sample configuration lost its CR LF line ends"
# The copyright file in the machine-readable format, the text of its
# licence stanza that of LICENSE.
copyright="$dest/usr/share/doc/morlaven/copyright"
grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright" &&
  grep -qx "License: Unlicense" "$copyright" || fail "the copyright file's fields"
awk '/^License: Unlicense$/ { stanza++; next } stanza == 2' "$copyright" | sed 's/^ //; s/^\.$//' |
  diff -u "$src/LICENSE" - || fail "the copyright file's licence is not LICENSE"
# The packaged README is the user's page: its three parts, no picture it
# does not ship, nothing of the developers' (scripts, tests, fuzzers).
readme="$dest/usr/share/doc/morlaven/README.md"
for part in "## Using it" "## Scheduling" "## Troubleshooting"; do
  grep -qx "$part" "$readme" || fail "the packaged README has no \"$part\""
done
grep -nE '!\[|\.png\)|scripts/|tests/|fuzz|build/' "$readme" && fail "the packaged README names what the package does not hold"
echo "install tree: $(wc -l <"$work/installed") files, as listed; the README the user's page"

# A plain install below a prefix, as the README's `sudo cmake --install`
# makes one below /usr/local (here a scratch one): every path its units and
# helpers name below the prefix is one this install made, the programs they
# run are there and executable, and none names the package's /usr places.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "install to $prefix"
named=("$prefix"/lib/systemd/system/morlaven* "$prefix"/libexec/morlaven/*)
((${#named[@]} == 8)) || fail "units and helpers below $prefix: ${named[*]}"
grep -nE '/usr/(bin|libexec|share/doc)/morlaven' "${named[@]}" &&
  fail "units or helpers name the package's paths, not the install's"
paths="$(grep -ohE "$prefix/[A-Za-z0-9_./@-]*[A-Za-z0-9_]" "${named[@]}" | sort -u)"
for path in $paths; do
  [[ -e $path ]] || fail "named by the installed units or helpers, but not installed: $path"
done
for unit in "$prefix"/lib/systemd/system/*.service; do
  for program in $(sed -n 's/^ExecStart=//p' "$unit" | tr ' ' '\n' | grep '^/'); do
    [[ $program == "$prefix"/* && -x $program ]] || fail "$(basename "$unit") runs $program"
  done
done
grep -qx "program=$prefix/bin/morlaven" "$prefix/libexec/morlaven/check-unit" || fail "check-unit's program"
echo "install below a prefix: the $(wc -w <<<"$paths") paths its units and helpers name are there"

# The installed program installs the installed demo board's screen, headless.
cp -r "$dest/usr/share/morlaven/demo-board" "$work/board"
status=0
MORLAVEN_DRIVES="C=$work/board" MORLAVEN_SCREEN_DUMP="$work/screens" TERM=dumb \
  "$dest/usr/bin/morlaven" 'C:\BBS\WEEKDAY.CFG' </dev/null >"$work/run.out" 2>&1 || status=$?
[[ $status == 0 ]] || { cat "$work/run.out"; fail "the demo run ended with $status"; }
grep -q "Created Using: " "$work/board/BBS/MORLAVEN" || fail "no credit line after the demo run"
"$dest/usr/bin/morlaven-png" "$work/screens" "$work/pause.png" || fail "morlaven-png"
file "$work/pause.png" | grep -q "PNG image data, 720 x 400" || fail "no 720 x 400 picture"
echo "the installed programs ran on the installed demo board"

# The manual pages: no warning from groff (nor mandoc where present).
for man in "$dest"/usr/share/man/man1/*.1.gz; do
  zcat "$man" >"$work/page.1"
  lint="$(groff -man -ww -z "$work/page.1" 2>&1)"
  [[ -z $lint ]] || { echo "$lint"; fail "groff warns about $(basename "$man")"; }
  if command -v mandoc >/dev/null; then
    lint="$(mandoc -T lint "$work/page.1" 2>&1)"
    [[ -z $lint ]] || { echo "$lint"; fail "mandoc warns about $(basename "$man")"; }
  fi
done
echo "manual pages: groff -man -ww -z is silent"

# The installed units, pointed at the installed programs (an instance of
# each template); any word from systemd-analyze is a fault (it reports most
# of them on exit 0).
if command -v systemd-analyze >/dev/null; then
  units="$work/units"
  mkdir "$units"
  sys="$dest/usr/lib/systemd/system"
  point() {
    sed "s|/usr/bin/morlaven|$dest/usr/bin/morlaven|; s|/usr/libexec/morlaven/|$dest/usr/libexec/morlaven/|" "$1"
  }
  point "$sys/morlaven.service" >"$units/morlaven.service"
  point "$sys/morlaven@.service" >"$units/morlaven@main.service"
  point "$sys/morlaven-report@.service" >"$units/morlaven-report@morlaven.service.service"
  cp "$sys/morlaven.timer" "$units/morlaven.timer"
  cp "$sys/morlaven@.timer" "$units/morlaven@main.timer"
  verify="$(cd "$units" && MANPATH="$dest/usr/share/man" systemd-analyze verify \
    ./morlaven.service ./morlaven.timer ./morlaven@main.service ./morlaven@main.timer \
    ./morlaven-report@morlaven.service.service 2>&1)" ||
    { echo "$verify"; fail "systemd-analyze verify"; }
  [[ -z $verify ]] || { echo "$verify"; fail "systemd-analyze verify warns"; }
  echo "units: systemd-analyze verify is silent"
else
  echo "systemd-analyze is not installed: the units are not verified"
fi

# A night refused by a lock is run again a bounded number of times; any
# other status, a 70 that no lock made among them (a read-only file
# system), ends it at once, and the last run's status is the unit's. Each
# case: the runs' endings in turn (70L: 70 with "locked" in the reason
# file, as the program writes it), BOARD_TRIES, the runs made, the status.
retry="$dest/usr/libexec/morlaven/retry-locked"
while read -r statuses tries runs status; do
  : >"$work/runs"
  tr , '\n' <<<"$statuses" >"$work/statuses"
  got=0
  BOARD_TRIES=$tries BOARD_RETRY_SEC=0 "$retry" sh -c '
    echo run >>"$1"
    ending="$(sed -n "$(wc -l <"$1")p" "$2")"
    [ "$ending" = 70L ] && echo locked >"$MORLAVEN_REASON_FILE" && exit 70
    [ "$ending" = 70 ] && echo failed >"$MORLAVEN_REASON_FILE"
    exit "$ending"' sh "$work/runs" "$work/statuses" 2>/dev/null || got=$?
  [[ $(wc -l <"$work/runs") == "$runs" && $got == "$status" ]] ||
    fail "retry-locked, runs ending $statuses, $tries tries: $(wc -l <"$work/runs") runs, status $got"
done <<'CASES'
0 4 1 0
53 4 1 53
70L,0 4 2 0
70L,70L,70L,70L,70L 4 4 70
70L,70L,53 4 3 53
70L,70L 1 1 70
70 4 1 70
70L,70 4 2 70
CASES
ls /tmp/morlaven-reason.* >/dev/null 2>&1 && fail "retry-locked left its reason file"
echo "retry-locked: runs again on a lock only, as often as BOARD_TRIES says"

# The bash completion as bash-completion loads it: options, and file names
# where a file is wanted. Each case: the command, the line typed, the words
# offered.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  mkdir -p "$work/complete/dir" && : >"$work/complete/board.cfg"
  while IFS='|' read -r command line want; do
    got="$(cd "$work/complete" && bash -c '
      . /usr/share/bash-completion/bash_completion
      . "$1/usr/share/bash-completion/completions/$2"
      read -ra COMP_WORDS <<<"$3"
      [[ $3 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE="$3" COMP_POINT=${#3}
      function="$(complete -p "$2" | sed "s/.*-F \([^ ]*\) .*/\1/")"
      "$function" "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$dest" "$command" "$line")"
    [[ $got == "$want" ]] || fail "completing '$line': '$got', not '$want'"
  done <<'CASES'
morlaven|morlaven --|--check --help --version 
morlaven|morlaven --ch|--check 
morlaven|morlaven --check |board.cfg dir 
morlaven|morlaven --check -|--json 
morlaven|morlaven --check bo|board.cfg 
morlaven|morlaven --check --json |board.cfg dir 
morlaven|morlaven --version |
morlaven|morlaven board.cfg -|
morlaven-png|morlaven-png --|--help --no-cursor --screen --sheet --snapshot --version 
morlaven-png|morlaven-png --snapshot |last 
morlaven-png|morlaven-png --snapshot 2 --|--no-cursor --snapshot 
morlaven-png|morlaven-png --no-cursor b|board.cfg 
morlaven-png|morlaven-png --screen b|board.cfg 
morlaven-png|morlaven-png --screen board.cfg --|--dump --rows 
morlaven-png|morlaven-png --screen board.cfg --rows |
morlaven-png|morlaven-png --sheet |board.cfg dir 
morlaven-png|morlaven-png --sheet board.cfg -|
CASES
  echo "bash completion: every option of both programs by the form of the line, file names where a file is wanted"
else
  echo "bash-completion is not installed: the completion is not tried"
fi

# The .deb: its files are the install tree's, in their Debian places.
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=("$build"/morlaven_*.deb)
[[ -f ${deb[0]} ]] || fail "no .deb"
dpkg-deb -I "${deb[0]}"
dpkg-deb -c "${deb[0]}" >"$work/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/packed"
diff -u "$work/expected" "$work/packed" || fail "the package's files differ from the list"
grep -q ' ./usr/bin/morlaven$' "$work/contents" || fail "no program in the package"
info="$(dpkg-deb -f "${deb[0]}" Package Version Maintainer Depends)"
grep -qx "Package: morlaven" <<<"$info" || fail "package name"
version="$(sed -n 's/^inline constexpr std::string_view kVersion = "\(.*\)";$/\1/p' \
  "$build/generated/driver/version.h")"
[[ $("$dest/usr/bin/morlaven" --version) == "morlaven $version" ]] ||
  fail "--version does not say $version"
# The program says 1.0b; the package's version puts a tilde before the
# letter so that it sorts before the 1.0 that follows it.
debian_version="$(sed 's/^\([0-9.]*\)\(.*\)$/\1~\2/' <<<"$version")-1"
grep -qx "Version: $debian_version" <<<"$info" || fail "package version (not $debian_version)"
dpkg --compare-versions "$debian_version" lt 1.0-1 || fail "$debian_version does not sort before 1.0-1"
grep -q "^Depends: .*libc6" <<<"$info" || fail "no computed dependencies"
# The font morlaven-png draws with is suggested, never recommended.
[[ $(dpkg-deb -f "${deb[0]}" Suggests) == console-setup-linux ]] || fail "Suggests: console-setup-linux"
[[ -z $(dpkg-deb -f "${deb[0]}" Recommends) ]] || fail "a Recommends field"
echo "package: $(basename "${deb[0]}"), $(wc -l <"$work/packed") files; $debian_version sorts before 1.0-1"
# The maintainer scripts as dh_installsystemd writes them: systemctl only
# to reload (the rest through deb-systemd-helper and deb-systemd-invoke),
# nothing enabled that was not, nothing started but the timers a sysop
# enabled (deb-systemd-invoke start or restart leaves others alone).
dpkg-deb -e "${deb[0]}" "$work/control"
[[ $(cd "$work/control" && ls | tr '\n' ' ') == "control md5sums postinst postrm prerm " ]] ||
  fail "control files: $(ls "$work/control")"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is not shell"
  grep -vE '^\s*#' "$work/control/$script" | grep -E '(^|[;&|]|then|do)\s*systemctl\b' |
    grep -qv daemon-reload && fail "$script calls systemctl for more than daemon-reload"
  grep -E 'deb-systemd-invoke (start|restart)|deb-systemd-helper enable' "$work/control/$script" |
    grep -qv 'deb-systemd-invoke restart "\$timer"\|deb-systemd-helper enable morlaven.timer' &&
    fail "$script starts or enables what it should not"
done
grep -q 'was-enabled morlaven.timer' "$work/control/postinst" || fail "postinst enables without asking was-enabled"

# lintian, where installed: no error and no warning (the overrides each
# give their reason in the package's override file).
if command -v lintian >/dev/null; then
  lintian --display-info --show-overrides "${deb[0]}" >"$work/lintian.log" 2>&1
  status=$?
  cat "$work/lintian.log"
  grep -q '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
  ((status == 0)) || fail "lintian ended with $status"
  echo "lintian: no error, no warning; $(grep -c '^O: ' "$work/lintian.log") overridden"
else
  echo "lintian is not installed: the package is not linted"
fi
