#!/usr/bin/env bash
# The package as a packager makes it: a Release build with Debian's own
# flags and -Werror in a scratch tree, installed into a DESTDIR and checked
# against the list of what belongs there, the manual page linted, the
# systemd units verified where systemd is present, and the .deb built and
# its contents listed. With build-only, the build alone (another compiler).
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
    usr/share/man/man1/morlaven.1 \
    usr/share/man/man1/morlaven-png.1 \
    usr/share/doc/morlaven/README.md \
    usr/share/doc/morlaven/LICENSE \
    usr/share/doc/morlaven/examples/README \
    usr/share/doc/morlaven/examples/MORLAVEN.CFG \
    usr/share/doc/morlaven/examples/crontab \
    usr/share/doc/morlaven/examples/morlaven.default \
    usr/share/doc/morlaven/examples/morlaven.service \
    usr/share/doc/morlaven/examples/morlaven.timer \
    usr/share/doc/morlaven/examples/morlaven@.service \
    usr/share/doc/morlaven/examples/morlaven@.timer \
    usr/share/doc/morlaven/examples/board.env
  (cd "$src/demo/board" && find . -type f | sed 's|^\./|usr/share/morlaven/demo-board/|')
}
expected | sort >"$work/expected"
(cd "$dest" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "the installed tree differs from the list"
[[ -x "$dest/usr/bin/morlaven" ]] || fail "the program is not executable"
[[ $(stat -c %a "$dest/usr/share/man/man1/morlaven.1") == 644 ]] || fail "the manual page's mode"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' | cmp - "$dest/usr/share/doc/morlaven/examples/MORLAVEN.CFG" ||
  fail "the sample configuration lost its CR LF line ends"
grep -qx "This is free and unencumbered software released into the public domain." \
  "$dest/usr/share/doc/morlaven/LICENSE" || fail "LICENSE is not the Unlicense"
echo "install tree: $(wc -l <"$work/installed") files, as listed"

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
for man in "$dest"/usr/share/man/man1/*.1; do
  lint="$(groff -man -ww -z "$man" 2>&1)"
  [[ -z $lint ]] || { echo "$lint"; fail "groff warns about $(basename "$man")"; }
  if command -v mandoc >/dev/null; then
    lint="$(mandoc -T lint "$man" 2>&1)"
    [[ -z $lint ]] || { echo "$lint"; fail "mandoc warns about $(basename "$man")"; }
  fi
done
echo "manual pages: groff -man -ww -z is silent"

# The units as a sysop installs them, pointed at the installed program; any
# word from systemd-analyze is a fault (it reports most of them on exit 0).
if command -v systemd-analyze >/dev/null; then
  units="$work/units"
  mkdir "$units"
  ex="$dest/usr/share/doc/morlaven/examples"
  for f in morlaven.service morlaven.timer; do
    sed "s|/usr/bin/morlaven|$dest/usr/bin/morlaven|" "$ex/$f" >"$units/$f"
  done
  sed "s|/usr/bin/morlaven|$dest/usr/bin/morlaven|" "$ex/morlaven@.service" >"$units/morlaven@main.service"
  cp "$ex/morlaven@.timer" "$units/morlaven@main.timer"
  verify="$(cd "$units" && MANPATH="$dest/usr/share/man" systemd-analyze verify \
    ./morlaven.service ./morlaven.timer ./morlaven@main.service ./morlaven@main.timer 2>&1)" ||
    { echo "$verify"; fail "systemd-analyze verify"; }
  [[ -z $verify ]] || { echo "$verify"; fail "systemd-analyze verify warns"; }
  echo "units: systemd-analyze verify is silent"
else
  echo "systemd-analyze is not installed: the units are not verified"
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
grep -qx "Version: $version-1" <<<"$info" || fail "package version (the program's is $version)"
grep -q "^Depends: .*libc6" <<<"$info" || fail "no computed dependencies"
echo "package: $(basename "${deb[0]}"), $(wc -l <"$work/packed") files"
