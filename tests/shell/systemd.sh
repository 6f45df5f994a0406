#!/usr/bin/env bash
# The package's units under a real systemd: a minimal Debian tree (made once
# with debootstrap and kept in a cache outside the source tree) is booted
# with systemd as PID 1 of its own namespaces, the .deb packed from the
# build tree is installed into it, and a board below /home/sysop, owned by
# its user, is installed by the units as a sysop sets them up. Checked: the
# timer starts the service; the welcome file is replaced with its owner and
# mode kept; a night's journal is empty on success and holds the
# standard-error line alone on a failing night, at priority err, which the
# report unit logs, or mails through a real mail transport (exim) that
# delivers it at once; a missing environment file's report names it; a
# locked day file is tried again and installed once the lock is gone, a
# lock that stays ends the night after the bounded number of starts, and a
# stop during the wait is no failed night; a read-only sandbox fails after
# one run with its line, and check-unit (the check root is told to run)
# fails on that board; the sandbox as systemctl shows it and as a process
# in it meets it; systemd-analyze security; a remove and a reinstall with
# the timers enabled, which fire afterwards; an upgrade to a higher version
# with a changed unit, loaded at once; a purge leaves nothing of the
# package.
# Usage: systemd.sh BUILD-DIR
# MORLAVEN_SYSTEMD_CACHE: where the tree is kept (/var/cache/morlaven-test);
# MORLAVEN_DEBIAN_MIRROR: the mirror debootstrap fetches from (default: the
# first Debian mirror in /etc/apt/sources.list*, else deb.debian.org).
set -u
build="$(readlink -f "$1")"
skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  [[ -n ${pid1:-} ]] && { echo "the tree's journal, last lines:"; ct journalctl --no-pager -n 25; }
  exit 1
}

[[ $(id -u) == 0 ]] || skip "booting a systemd tree needs root (namespaces, mounts, chroot)"
for tool in debootstrap unshare nsenter chroot cpack dpkg-deb flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
unshare --pid --fork --mount --cgroup --propagation private true 2>/dev/null ||
  skip "no new pid, mount and cgroup namespaces can be made here"
grep -qw cgroup2 /proc/filesystems || skip "the kernel has no cgroup2 file system for the tree's systemd"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
  skip "no overlay file system (the cached tree is used below one)"
[[ -f $build/CPackConfig.cmake ]] || fail "no CPackConfig.cmake in $build"

tmp="${MORLAVEN_TEST_TMP:-/tmp}"
mkdir -p "$tmp" && work="$(mktemp -d "$tmp/systemd-XXXXXX")" || exit 1
pid1=""
cleanup() {
  [[ -n $pid1 ]] && kill -KILL "$pid1" 2>/dev/null
  [[ -n $pid1 ]] && while kill -0 "$pid1" 2>/dev/null; do sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT

# The package, packed from this build tree as cpack -G DEB packs it.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=("$work"/pkg/morlaven_*.deb)
[[ -f ${deb[0]} ]] || fail "no .deb"

# The tree: Debian's minimal system with systemd, the libraries the
# package depends on, and a mail transport for the report. Made once; a second test waits for the first.
suite="$(. /etc/os-release && [[ ${ID:-} == debian && -n ${VERSION_CODENAME:-} ]] &&
  echo "$VERSION_CODENAME" || echo bookworm)"
include=systemd,systemd-sysv,dbus,libstdc++6,libgcc-s1,zlib1g,exim4-daemon-light
mirror="${MORLAVEN_DEBIAN_MIRROR:-$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -oE '(https?://[^ ]*/debian)/?( |$)' | head -n1 | tr -d ' ')}"
mirror="${mirror:-http://deb.debian.org/debian}"
cache="${MORLAVEN_SYSTEMD_CACHE:-/var/cache/morlaven-test}"
tree="$cache/$suite-minbase-$(echo "$include" | md5sum | cut -c1-8)"
mkdir -p "$cache" || fail "cannot make $cache"
exec 8>"$cache/.lock"
flock 8
if [[ ! -x $tree/lib/systemd/systemd ]]; then
  echo "making the $suite tree in $tree from $mirror (once)"
  rm -rf "$tree.new"
  start=$SECONDS
  if ! debootstrap --variant=minbase --include="$include" "$suite" "$tree.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1; then
    tail -n 5 "$cache/debootstrap.log"
    rm -rf "$tree.new"
    skip "debootstrap could not make the tree from $mirror (log: $cache/debootstrap.log)"
  fi
  mv "$tree.new" "$tree"
  echo "tree made in $((SECONDS - start)) s"
fi
flock -u 8

# Boot it: the cached tree read-only below an overlay whose upper layer is
# this test's, systemd as PID 1 of new pid, mount and cgroup namespaces.
root="$work/root"
mkdir -p "$root" "$work/upper" "$work/overlay-work"
cat >"$work/boot.sh" <<EOF
set -e
mount -t overlay overlay -o lowerdir=$tree,upperdir=$work/upper,workdir=$work/overlay-work $root
mount -t proc proc $root/proc
mount -t sysfs sysfs $root/sys
mount -t cgroup2 cgroup2 $root/sys/fs/cgroup
mount --rbind /dev $root/dev
mount -t tmpfs tmpfs $root/run
mount -t tmpfs tmpfs $root/tmp
exec chroot $root env container=other /lib/systemd/systemd --system
EOF
setsid unshare --pid --fork --mount --cgroup --propagation private sh "$work/boot.sh" \
  </dev/null >"$work/console.log" 2>&1 &
unshare_pid=$!
for _ in $(seq 100); do
  pid1="$(cat /proc/"$unshare_pid"/task/*/children 2>/dev/null | awk '{print $1}')"
  [[ -n $pid1 ]] && [[ $(readlink /proc/"$pid1"/exe 2>/dev/null) == */systemd ]] && break
  pid1=""
  sleep 0.1
done
[[ -n $pid1 ]] || { cat "$work/console.log"; fail "systemd did not start"; }
ct() { nsenter -t "$pid1" -m -p -r -w "$@"; }
ct_sh() { ct /bin/sh -c "$1"; }
for _ in $(seq 600); do
  state="$(timeout 60 nsenter -t "$pid1" -m -p -r -w systemctl is-system-running --wait 2>&1)"
  [[ $state == *"connect to bus"* ]] || break
  sleep 0.1
done
echo "booted $suite ($(ct systemctl --version | head -n1)) as PID 1: $state"
[[ $state == running || $state == degraded ]] || fail "the system did not come up: $state"

# A property of a unit.
prop() { ct systemctl show --property="$2" --value "$1"; }
# What the process of a unit's invocation wrote (journald takes its lines
# from a stream: wait until WANT shows, or a moment where nothing is wanted).
journal_of() {
  local id="$1" want="${2:-}" out
  for _ in $(seq 50); do
    out="$(ct journalctl --quiet --output=cat "_SYSTEMD_INVOCATION_ID=$id")"
    [[ -n $want ]] && grep -qF -- "$want" <<<"$out" && break
    [[ -z $want ]] && { sleep 1; out="$(ct journalctl --quiet --output=cat "_SYSTEMD_INVOCATION_ID=$id")"; break; }
    sleep 0.2
  done
  printf '%s' "$out"
}
# Waits until a unit has ended its start (not activating any more).
settle() {
  local s
  for _ in $(seq 300); do
    s="$(prop "$1" ActiveState)"
    [[ $s != activating ]] && return 0
    sleep 0.1
  done
  fail "$1 still activating: $(prop "$1" SubState)"
}
files_of_system() {
  ct_sh 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/log -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/lib/systemd \) -prune \
    -o -print' | sort
}

# Install and purge before anything else: the purge leaves the system as it
# was.
cp "${deb[0]}" "/proc/$pid1/root/root/morlaven.deb"
files_of_system >"$work/before"
ct dpkg -i /root/morlaven.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
for unit in morlaven.timer morlaven.service morlaven@.timer morlaven-report@.service; do
  [[ $(ct systemctl is-enabled "$unit" 2>&1) =~ ^(disabled|static|indirect)$ ]] ||
    fail "$unit is $(ct systemctl is-enabled "$unit" 2>&1) after the install"
done
[[ $(prop morlaven.timer ActiveState) == inactive ]] || fail "the timer was started by the install"
ct dpkg -P morlaven >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
files_of_system >"$work/after"
diff -u "$work/before" "$work/after" || fail "the purge left files (or took some)"
echo "install then purge: nothing enabled or started, nothing left ($(wc -l <"$work/before") paths compared)"


# The board as a sysop has it: below the home of its user, who owns it,
# the welcome file 0640; the settings and the drop-in from the examples.
R="/proc/$pid1/root"
ct dpkg -i /root/morlaven.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
ct useradd --create-home --shell /bin/sh sysop || fail "useradd"
board=/home/sysop/bbs/c/BBS
mkdir -p "$R$board/DAYS"
for d in SUN MON TUE WED THU FRI SAT; do printf '%s screen\r\n' "$d" >"$R$board/DAYS/${d}G"; done
printf 'the old welcome file\r\n' >"$R$board/MORLAVEN"
chmod 640 "$R$board/MORLAVEN"
printf 'C:\\BBS\r\nC:\\BBS\\DAYS\r\n0\r\n' >"$R$board/MORLAVEN.CFG"
printf 'notes\n' >"$R/home/sysop/notes"
ct chown -R sysop:sysop /home/sysop
ex="$R/usr/share/doc/morlaven/examples"
sed "s|^MORLAVEN_DRIVES=.*|MORLAVEN_DRIVES='C=/home/sysop/bbs/c'|" "$ex/morlaven.default" >"$R/etc/default/morlaven"
dropins="$R/etc/systemd/system/morlaven.service.d"
mkdir -p "$dropins" "$R/etc/systemd/system/morlaven.timer.d"
cp "$ex/board.conf" "$dropins/board.conf"
# Only for the test: tries a second apart rather than ten minutes.
printf '[Service]\nEnvironment=BOARD_RETRY_SEC=1\n' >"$dropins/test-pace.conf"
today() { ct date +%a | tr '[:lower:]' '[:upper:]'; }
welcome() { cat "$R$board/MORLAVEN"; }
reload() { ct systemctl daemon-reload; }
report=morlaven-report@morlaven.service.service
# How many failed nights the report unit has logged.
reports() { ct journalctl --quiet --output=cat -u "$report" | grep -c '^morlaven.service failed on '; }
wait_for() { # CONDITION (a shell command), what it waits for
  for _ in $(seq 300); do eval "$1" && return 0; sleep 0.1; done
  fail "waited in vain for $2"
}

# 1. The timer starts the service: a drop-in makes it due seconds from now.
due="$(ct date -d '+4 sec' '+%H:%M:%S')"
printf '[Timer]\nOnCalendar=\nOnCalendar=*-*-* %s\nAccuracySec=1s\n' "$due" >"$R/etc/systemd/system/morlaven.timer.d/test-due.conf"
reload
ct systemctl enable --now morlaven.timer || fail "enable --now morlaven.timer"
[[ $(prop morlaven.timer Triggers) == morlaven.service ]] || fail "the timer triggers $(prop morlaven.timer Triggers)"
wait_for '[[ $(prop morlaven.service ExecMainExitTimestampMonotonic) != 0 ]]' "the timer's run"
settle morlaven.service
[[ $(prop morlaven.service Result) == success ]] ||
  fail "the timer's run: $(prop morlaven.service Result), status $(prop morlaven.service ExecMainStatus)"
day="$(today)G"
expected="$(cat "$R$board/DAYS/$day")"
[[ $(welcome) == "$expected"* && $(welcome) == *"Created Using: "* ]] ||
  { welcome; fail "the welcome file is not $day with the credit line"; }
[[ $(ct stat -c '%U:%G %a' "$board/MORLAVEN") == "sysop:sysop 640" ]] ||
  fail "the welcome file's owner and mode: $(ct stat -c '%U:%G %a' "$board/MORLAVEN")"
out="$(journal_of "$(prop morlaven.service InvocationID)")"
[[ -z $out ]] || { echo "$out"; fail "a completed night wrote to the journal"; }
echo "1. the timer (due $due) started morlaven.service: $day installed, sysop:sysop 640 kept, journal empty"
# The timer stays active (so the service stays loaded) but is due no more.
printf '[Timer]\nOnCalendar=\nOnCalendar=2099-01-01\n' >"$R/etc/systemd/system/morlaven.timer.d/test-due.conf"
reload

# 2. A failing night: today's day file is missing. The journal holds the
# standard-error line alone (standard output, the fatal report's text, goes
# to null), at priority err; the report unit logs it where no mail
# transport is installed, and mails it through exim, which delivers it at
# once; the welcome file stays.
day="$(today)G"
mv "$R$board/DAYS/$day" "$R$board/$day.off"
before="$(welcome)"
night() {
  ct systemctl reset-failed morlaven.service 2>/dev/null
  ct systemctl start morlaven.service 2>/dev/null
  settle morlaven.service
}
mv "$R/usr/sbin/sendmail" "$R/usr/sbin/sendmail.off"
night
status="$(prop morlaven.service ExecMainStatus)"
[[ $(prop morlaven.service Result) == exit-code && $status == 53 ]] ||
  fail "the failing night: $(prop morlaven.service Result), status $status"
line="morlaven: File not found (53): C:\\BBS\\DAYS\\$day."
out="$(journal_of "$(prop morlaven.service InvocationID)" "$line")"
[[ $out == "$line"* && $(wc -l <<<"$out") == 1 ]] || { echo "$out"; fail "the journal does not hold the line alone"; }
ct journalctl --quiet --output=cat -p err -u morlaven.service | grep -qF -- "$line" ||
  fail "journalctl -p err does not show the line"
[[ $(welcome) == "$before" ]] || fail "the failing night changed the welcome file"
wait_for '[[ $(reports) == 1 ]]' "the report of the failing night"
# The report logs its heading first and the night's line after it.
wait_for 'ct journalctl --quiet --output=cat -u "$report" | grep -qF -- "$line"' "the night's line in the report"
grep -F -- "$line" <<<"$out" | sed 's/^/   journal -p err: /'
echo "2. a failing night: status $status, the line alone in the journal at priority err and in the report's log"
mv "$R/usr/sbin/sendmail.off" "$R/usr/sbin/sendmail"
# exim delivers root's mail to a mailbox below /var/mail.
mails() { cat "$R"/var/mail/* 2>/dev/null | grep -c '^Subject: morlaven.service failed on '; }
night
wait_for '[[ $(mails) == 1 ]]' "the report's mail in a mailbox"
mail="$(cat "$R"/var/mail/*)"
grep -q "^Subject: morlaven.service failed on .* (status 53)$" <<<"$mail" && grep -qF -- "$line" <<<"$mail" ||
  { echo "$mail"; fail "the report's mail"; }
queue="$(ct exim4 -bp)"
[[ -z $queue ]] || { echo "$queue"; fail "the report's mail waits in exim's queue"; }
echo "   with exim: delivered at once (the queue empty), \"$(grep '^Subject' <<<"$mail")\""
mv "$R$board/$day.off" "$R$board/DAYS/$day"
# A missing environment file: the unit never runs; the report names it.
mv "$R/etc/default/morlaven" "$R/etc/default/morlaven.off"
night
[[ $(prop morlaven.service Result) == resources ]] || fail "without its environment file: $(prop morlaven.service Result)"
wait_for '[[ $(mails) == 2 ]]' "the report of a missing environment file"
mail="$(cat "$R"/var/mail/*)"
grep -qF "the environment file /etc/default/morlaven does not exist" <<<"$mail" &&
  grep -q "^Subject: morlaven.service failed on .* (resources)$" <<<"$mail" || { echo "$mail"; fail "the report of a missing environment file"; }
mv "$R/etc/default/morlaven.off" "$R/etc/default/morlaven"
echo "   a missing /etc/default/morlaven: reported by name, \"$(grep '^Subject' <<<"$mail" | tail -n1)\""

# 3. Today's day file locked by another program: the run ends with 70, is
# started again a second later, and installs once the lock is gone; no
# report. Then a lock that stays: four runs, and the night fails, reported.
# The flock lock on a file in /proc/locks, by its inode (the mail
# transport holds locks of its own).
locked() { grep -q "FLOCK .*:$(stat -c %i "$R$1") " "$R/proc/locks"; }
hold() { # a holder of an exclusive lock on FILE until /run/release exists
  rm -f "$R/run/release"
  held="$1"
  ct_sh "setsid flock -x $1 sh -c 'while [ ! -e /run/release ]; do sleep 0.1; done' </dev/null >/dev/null 2>&1 &"
  wait_for 'locked "$held"' "the lock"
}
release() { touch "$R/run/release"; wait_for '! locked "$held"' "the lock's end"; }
printf 'the old welcome file\r\n' >"$R$board/MORLAVEN"
ct systemctl reset-failed morlaven.service 2>/dev/null
hold "$board/DAYS/$day"
ct systemctl start --no-block morlaven.service
wait_for '[[ -n $(prop morlaven.service InvocationID) ]] &&
  journal_of "$(prop morlaven.service InvocationID)" "run 1 of 4 was refused by a lock" | grep -q "run 1 of"' "a second try"
release
settle morlaven.service
out="$(journal_of "$(prop morlaven.service InvocationID)")"
[[ $(prop morlaven.service Result) == success ]] || { echo "$out"; fail "the locked night: $(prop morlaven.service Result)"; }
[[ $(welcome) == "$expected"* ]] || fail "the day file was not installed after the lock"
[[ $(reports) == 3 ]] || fail "a night that installed was reported"
grep -q '^morlaven: .*(70)' <<<"$out" || { echo "$out"; fail "no line of the locked run"; }
sed 's/^/   journal: /' <<<"$out"
echo "3. a locked day file: tried again, installed once the lock was gone, not reported"
ct systemctl reset-failed morlaven.service 2>/dev/null
hold "$board/DAYS/$day"
ct systemctl start --no-block morlaven.service
wait_for '[[ $(prop morlaven.service ActiveState) == failed ]]' "the end of a night under a lasting lock"
out="$(journal_of "$(prop morlaven.service InvocationID)")"
status="$(prop morlaven.service ExecMainStatus)"
runs=$(($(grep -c '^retry-locked: run' <<<"$out") + 1))
wait_for '[[ $(reports) == 4 ]]' "the report of the lasting lock"
release
echo "   a lasting lock: the night failed with $status after $runs runs, and was reported"
[[ $runs == 4 && $status == 70 ]] || { echo "$out"; fail "$runs runs for a lasting lock, status $status"; }
# A stop while the night waits to try again: a deliberate end, no failure.
ct systemctl reset-failed morlaven.service 2>/dev/null
hold "$board/DAYS/$day"
ct systemctl start --no-block morlaven.service
wait_for '[[ -n $(prop morlaven.service InvocationID) ]] &&
  journal_of "$(prop morlaven.service InvocationID)" "run 1 of 4 was refused by a lock" | grep -q "run 1 of"' "the retry's wait"
ct systemctl stop morlaven.service 2>/dev/null
release
sleep 2
[[ $(prop morlaven.service ActiveState) == inactive && $(reports) == 4 ]] ||
  fail "a stop during the retry's wait: $(prop morlaven.service ActiveState), $(reports) reports"
echo "   a stop during the retry's wait: inactive, not reported"

# A sandbox without the welcome directory in ReadWritePaths=: 70 (a
# read-only file system) fails the night after one run, with its line;
# check-unit, which a check as root suggests, fails on that board as the
# night does, where a check as the night's user alone passes it.
printf '[Service]\nReadWritePaths=\n' >"$dropins/test-readonly.conf"
reload
night
out="$(journal_of "$(prop morlaven.service InvocationID)" "read-only file system")"
status="$(prop morlaven.service ExecMainStatus)"
# One run, and its line alone: not the fatal report that standard output
# holds (the unit sends it to null).
[[ $status == 70 && $(wc -l <<<"$out") == 1 ]] &&
  grep -q "^morlaven: Permission denied (70): .* is on a read-only file system) while checking the welcome file; under systemd, the unit's ProtectSystem= makes all but its ReadWritePaths= read-only" <<<"$out" ||
  { echo "$out"; fail "the read-only sandbox's night: status $status"; }
wait_for '[[ $(reports) == 5 ]]' "the report of the read-only night"
sed 's/^/   journal: /' <<<"$out"
echo "   a read-only sandbox: status 70 after one run, reported"
drives="MORLAVEN_DRIVES=C=/home/sysop/bbs/c"
note="$(ct env "$drives" /usr/bin/morlaven --check C:/BBS/MORLAVEN.CFG)"
grep -qx "  /usr/libexec/morlaven/check-unit UNIT" <<<"$note" || { echo "$note"; fail "no check-unit in the note of a check as root"; }
ct runuser -u sysop -- env "$drives" /usr/bin/morlaven --check C:/BBS/MORLAVEN.CFG >/dev/null ||
  fail "the check as the night's user alone fails"
status=0
checked="$(ct /usr/libexec/morlaven/check-unit morlaven.service 2>&1)" || status=$?
[[ $status == 1 ]] && grep -q "the run's check fails: read-only file system (70)" <<<"$checked" &&
  grep -q "under systemd, the unit's ProtectSystem=" <<<"$checked" && grep -q "^7 of 7 nights would fail" <<<"$checked" ||
  { echo "$checked"; fail "check-unit on the read-only sandbox's board: status $status"; }
grep "read-only file system (70)" <<<"$checked" | sed 's/^/   check-unit: /'
rm "$dropins/test-readonly.conf"
reload
ct /usr/libexec/morlaven/check-unit morlaven.service >/dev/null || fail "check-unit on the unit as it is"
echo "   the root note's check-unit fails there (status 1) as the night does, and passes the unit as it is"

# 4. The sandbox, as systemctl shows it and as a process in it meets it.
show="$(ct systemctl show morlaven.service --property=User,Group,ProtectSystem,ProtectHome,ReadWritePaths,CapabilityBoundingSet,AmbientCapabilities,NoNewPrivileges,PrivateNetwork,PrivateDevices,PrivateTmp,RequiresMountsFor,OnFailure)"
sed 's/^/   /' <<<"$show"
for want in User=sysop Group=sysop ProtectSystem=strict ProtectHome=read-only "ReadWritePaths=$board" \
  "CapabilityBoundingSet=cap_chown cap_fowner cap_setgid cap_setuid" AmbientCapabilities= NoNewPrivileges=yes \
  PrivateNetwork=yes PrivateDevices=yes PrivateTmp=yes \
  "OnFailure=$report"; do
  grep -qx -- "$want" <<<"$show" || fail "not in force: $want"
done
grep -q "^RequiresMountsFor=.*/home/sysop/bbs/c" <<<"$show" || fail "no RequiresMountsFor for the drive"
# (The probe writes to standard error: the unit sends standard output to null.)
cat >"$dropins/test-probe.conf" <<EOF
[Service]
ExecStartPre=/bin/sh -c '{ for f in $board/probe /home/sysop/probe /home/probe /etc/probe /usr/probe /srv/probe; do touch \$\$f 2>/dev/null && echo wrote \$\$f && rm \$\$f; done; grep ^CapBnd /proc/self/status; cat /home/sysop/notes; } >&2'
EOF
reload
ct systemctl reset-failed morlaven.service 2>/dev/null
ct systemctl start morlaven.service 2>/dev/null
settle morlaven.service
probe="$(journal_of "$(prop morlaven.service InvocationID)" notes)"
rm "$dropins/test-probe.conf"
reload
sed 's/^/   probe: /' <<<"$probe"
[[ $probe == "wrote $board/probe"$'\n'"CapBnd:"$'\t'"00000000000000c9"$'\n'notes ]] ||
  fail "the sandbox: what is writable, readable and the capabilities are not as the unit says"
[[ $(prop morlaven.service Result) == success ]] || fail "the probed run failed"
echo "4. hardening in force: only $board writable, /home/sysop readable, CAP_CHOWN CAP_FOWNER CAP_SETUID CAP_SETGID bound"

# 5. systemd-analyze security of the service.
security="$(ct systemd-analyze security --no-pager morlaven.service 2>&1)"
overall="$(grep -o 'Overall exposure level for morlaven.service: .*' <<<"$security")"
echo "5. systemd-analyze security: $overall"
score="$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' <<<"$overall")"
[[ -n $score ]] || { echo "$security"; fail "no exposure level"; }
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' ||
  { grep '✗' <<<"$security"; fail "exposure $score is above 2.0"; }
echo "   the report unit: $(ct systemd-analyze security --no-pager "$report" 2>&1 | grep -o 'Overall exposure level.*')"

# 6. The template for several boards, in its own layout (/srv/bbs/NAME),
# run as root: the board is sysop's, its directory and welcome file; the
# root run works there with sysop's rights (CAP_SETUID, CAP_SETGID) and
# keeps the welcome file's owner and mode (CAP_CHOWN, CAP_FOWNER).
main=/srv/bbs/main/c/BBS
mkdir -p "$R$main/DAYS" "$R/etc/morlaven"
cp "$R$board/DAYS/"* "$R$main/DAYS/"
cp "$R$board/MORLAVEN.CFG" "$R$main/"
printf 'the old welcome file\r\n' >"$R$main/MORLAVEN"
ct chown -R sysop:sysop "$main"
chmod 640 "$R$main/MORLAVEN"
sed 's|NAME|main|g' "$ex/board.env" >"$R/etc/morlaven/main.env"
reload
ct systemctl start morlaven@main.service 2>/dev/null
settle morlaven@main.service
[[ $(cat "$R$main/MORLAVEN") == "$expected"* ]] ||
  fail "morlaven@main.service: $(prop morlaven@main.service Result), status $(prop morlaven@main.service ExecMainStatus)"
[[ $(ct stat -c '%U:%G %a' "$main/MORLAVEN") == "sysop:sysop 640" ]] ||
  fail "the root run's welcome file: $(ct stat -c '%U:%G %a' "$main/MORLAVEN")"
[[ -z $(prop morlaven@main.service User) ]] || fail "morlaven@main.service runs as $(prop morlaven@main.service User)"
[[ $(prop morlaven@main.timer Triggers) == morlaven@main.service ]] || fail "morlaven@main.timer"
echo "6. morlaven@main.service, as root, installed the board sysop owns, of /etc/morlaven/main.env: sysop:sysop 640 kept"
# Without the capabilities the same root run cannot take sysop's rights:
# it refuses, and the welcome file stays as it was.
mkdir -p "$R/etc/systemd/system/morlaven@main.service.d"
printf '[Service]\nCapabilityBoundingSet=\n' >"$R/etc/systemd/system/morlaven@main.service.d/test-nocaps.conf"
reload
printf 'the old welcome file\r\n' >"$R$main/MORLAVEN"
ct systemctl start morlaven@main.service 2>/dev/null
settle morlaven@main.service
owner="$(ct stat -c '%U:%G %a' "$main/MORLAVEN")"
rm "$R/etc/systemd/system/morlaven@main.service.d/test-nocaps.conf"
reload
[[ $(prop morlaven@main.service Result) != success ]] ||
  fail "a root run without CAP_SETUID and CAP_SETGID installed: the capabilities are not needed"
[[ $(cat "$R$main/MORLAVEN") == "the old welcome file"* && $owner == "sysop:sysop 640" ]] ||
  fail "a refusing root run changed the welcome file: $owner"
echo "   with CapabilityBoundingSet= empty, the same run refuses and leaves the welcome file $owner"

# 7. A remove and a reinstall with the timers enabled: the removal stops
# them (nothing of the package stays listed as failed), the reinstall
# starts them again, and they fire.
ct systemctl enable morlaven@main.timer 2>/dev/null
ct systemctl reset-failed 2>/dev/null
ct dpkg -r morlaven >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
left="$(ct systemctl list-units --all --no-legend --plain --state=failed,active,activating 'morlaven*')"
[[ -z $left ]] || fail "units left active or failed after the removal: $left"
printf 'the old welcome file\r\n' >"$R$board/MORLAVEN"
due="$(ct date -d '+8 sec' '+%H:%M:%S')"
printf '[Timer]\nOnCalendar=\nOnCalendar=*-*-* %s\nAccuracySec=1s\n' "$due" >"$R/etc/systemd/system/morlaven.timer.d/test-due.conf"
ct dpkg -i /root/morlaven.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i after the removal"; }
for timer in morlaven.timer morlaven@main.timer; do
  [[ $(prop "$timer" ActiveState) == active ]] || fail "$timer is $(prop "$timer" ActiveState) after the reinstall"
done
wait_for '[[ $(prop morlaven.service ExecMainExitTimestampMonotonic) != 0 ]]' "the timer's run after the reinstall"
settle morlaven.service
[[ $(prop morlaven.service Result) == success && $(welcome) == "$expected"* ]] ||
  fail "the night after the reinstall: $(prop morlaven.service Result)"
echo "7. removed and reinstalled with the timers enabled: nothing left active or failed, both timers active again, morlaven.timer fired (due $due)"
printf '[Timer]\nOnCalendar=\nOnCalendar=2099-01-01\n' >"$R/etc/systemd/system/morlaven.timer.d/test-due.conf"
reload

# 8. An upgrade to a higher version whose unit changed: systemd runs the
# new unit at once (no NeedDaemonReload), the enabled timer restarted.
mkdir "$work/up"
dpkg-deb -R "${deb[0]}" "$work/up"
version="$(sed -n 's/^Version: //p' "$work/up/DEBIAN/control")"
sed -i "s/^Version: .*/Version: $version+1/" "$work/up/DEBIAN/control"
sed -i 's/^Description=.*/&, upgraded/' "$work/up/usr/lib/systemd/system/morlaven.service"
(cd "$work/up" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb -b "$work/up" "$R/root/morlaven-up.deb" >/dev/null || fail "the higher version's package"
entered="$(prop morlaven.timer ActiveEnterTimestampMonotonic)"
sleep 1
ct dpkg -i /root/morlaven-up.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i of $version+1"; }
for unit in morlaven.service morlaven.timer; do
  [[ $(prop "$unit" NeedDaemonReload) == no ]] || fail "$unit needs a daemon-reload after the upgrade"
done
[[ $(prop morlaven.service Description) == *", upgraded" ]] || fail "the upgrade's unit is not loaded"
[[ $(prop morlaven.timer ActiveState) == active && $(prop morlaven.timer ActiveEnterTimestampMonotonic) != "$entered" ]] ||
  fail "the timer was not restarted by the upgrade"
echo "8. upgraded to $version+1: the changed unit loaded (\"$(prop morlaven.service Description)\"), NeedDaemonReload=no, the timer restarted"

# 9. A purge after use, with the timers enabled: the package's files, units
# and enabling links are gone; what the sysop wrote under /etc stays.
ct dpkg -L morlaven | sort >"$work/listed"
ct dpkg -P morlaven >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
left="$(while read -r path; do [[ -e $R$path && ! -d $R$path ]] && echo "$path"; done <"$work/listed")"
[[ -z $left ]] || fail "left by the purge: $left"
links="$(find "$R/etc/systemd/system" -name 'morlaven*' -type l)"
[[ -z $links ]] || fail "links left by the purge: $links"
[[ -z $(ct systemctl list-unit-files --no-legend 'morlaven*') ]] || fail "units still known after the purge"
echo "9. purged after use: the $(wc -l <"$work/listed") paths of the package, the units and the timers' links gone;" \
  "the sysop's own files stay: $(cd "$R" && find etc -name 'morlaven*' -o -name 'board.conf' -o -name 'main.env' | sort | tr '\n' ' ')"
