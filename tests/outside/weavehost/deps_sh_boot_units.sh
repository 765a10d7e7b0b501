#!/usr/bin/env bash
# deps.sh's install in a scratch root: the services it installs neither start during the install
# (policy-rc.d refuses) nor at boot (their systemd units disabled, their rc links K links), a
# service the user had enabled before stays enabled, and apt-get's output goes to the log, shown
# only when it fails. apt-get and dpkg-query are stand-ins that act on the scratch root as
# Debian's maintainer scripts do; systemctl is the real one, with --root. A second root is
# installed with no systemctl on PATH, as in a container without systemd: the packages' scripts
# link the units into the .wants folders all the same, and none of those links may stay.
#   deps_sh_boot_units.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
root=$work/root
fake=$work/bin
mkdir -p "$root/usr/sbin" "$root/lib/systemd/system" "$root/etc/init.d" "$root/etc/systemd/system" "$fake"
for level in 0 1 2 3 4 5 6 S; do mkdir -p "$root/etc/rc$level.d"; done
has_systemctl=false
command -v systemctl >/dev/null 2>&1 && has_systemctl=true

# What a package's maintainer scripts leave: the unit and its init script, enabled for boot, and a
# start through invoke-rc.d, which asks policy-rc.d first.
cat >"$fake/install-unit" <<'EOF'
#!/usr/bin/env bash
set -eu
root=$1 name=$2 kind=${3:-service}
printf '[Unit]\nDescription=%s\n[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n' "$name" \
  >"$root/lib/systemd/system/$name.service"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -sf "/lib/systemd/system/$name.service" "$root/etc/systemd/system/multi-user.target.wants/$name.service"
if [ "$kind" = socket ]; then
  printf '[Socket]\nListenStream=2121\n[Install]\nWantedBy=sockets.target\n' >"$root/lib/systemd/system/$name.socket"
  mkdir -p "$root/etc/systemd/system/sockets.target.wants"
  ln -sf "/lib/systemd/system/$name.socket" "$root/etc/systemd/system/sockets.target.wants/$name.socket"
fi
printf '#!/bin/sh\nexit 0\n' >"$root/etc/init.d/$name"
for level in 2 3 4 5; do ln -sf "../init.d/$name" "$root/etc/rc$level.d/S01$name"; done
for level in 0 1 6; do ln -sf "../init.d/$name" "$root/etc/rc$level.d/K01$name"; done
rc=0
[ -x "$root/usr/sbin/policy-rc.d" ] && { "$root/usr/sbin/policy-rc.d" "$name" start || rc=$?; }
if [ "$rc" = 101 ]; then echo "start $name: refused"; else echo "start $name: STARTED"; fi
EOF
cat >"$fake/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*"
[ "\$1" = install ] || exit 0
[ -n "\${FAKE_APT_FAIL:-}" ] && { echo "E: Unable to locate package \$FAKE_APT_FAIL"; exit 100; }
for p in "\$@"; do
  case "\$p" in
    nginx) "$fake/install-unit" "\$OLMAR_SYSTEM_ROOT" nginx ;;
    proftpd-core) "$fake/install-unit" "\$OLMAR_SYSTEM_ROOT" proftpd socket ;;
    # tinyproxy needs logrotate, which brings cron
    tinyproxy) "$fake/install-unit" "\$OLMAR_SYSTEM_ROOT" tinyproxy && "$fake/install-unit" "\$OLMAR_SYSTEM_ROOT" cron ;;
    radicale) "$fake/install-unit" "\$OLMAR_SYSTEM_ROOT" radicale ;;
  esac
done
EOF
# Every package is missing but those in FAKE_INSTALLED: radicale, which the user installed and
# enabled earlier, unless a case says otherwise.
cat >"$fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
case " ${FAKE_INSTALLED-radicale} " in *" ${!#} "*) printf 'install ok installed' ;; esac
exit 0
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$fake/sudo"
chmod +x "$fake"/*
FAKE_APT_FAIL="" "$fake/install-unit" "$root" radicale >/dev/null

enabled() {  # enabled NAME: yes when anything would start NAME at boot
  if $has_systemctl &&
    [ "$(SYSTEMCTL_SKIP_SYSV=1 systemctl --root="$root" is-enabled "$1.service" 2>/dev/null)" = enabled ]; then
    echo yes
    return
  fi
  if [ -n "$(find "$root"/etc/rc[2-5].d -name "S??$1" -print -quit)" ]; then echo yes; else echo no; fi
}

# install_into_root OUT BUILD_DIR PACKAGE...: deps.sh's olmar_install into $root, with $path after
# the stand-ins on PATH.
path=$PATH
install_into_root() {
  local out=$1 build=$2
  shift 2
  (cd "$src" && PATH="$fake:$path" OLMAR_SYSTEM_ROOT=$root OLMAR_BUILD_DIR=$build \
    bash -c '. ./deps.sh; olmar_install "$@"' olmar_install "$@") >"$out.stdout" 2>"$out.stderr"
}

# An install of three peers beside the user's radicale.
rc=0
install_into_root "$work/ok" "$work/build" sqlite3 nginx proftpd-core tinyproxy radicale || rc=$?
[ "$rc" = 0 ] || fail "olmar_install ended with $rc: $(cat "$work/ok.stderr")"
log=$work/build/install.log
grep -q '^apt-get install ' "$log" || fail "apt-get's output is not in $log"
for name in nginx proftpd tinyproxy cron; do
  grep -q "^start $name: refused$" "$log" || fail "$name was started during the install: $(cat "$log")"
  [ "$(enabled "$name")" = no ] || fail "$name is enabled at boot after the install"
  [ -e "$root/etc/rc2.d/K01$name" ] || fail "$name has no K link in rc2.d"
done
if $has_systemctl; then
  [ "$(SYSTEMCTL_SKIP_SYSV=1 systemctl --root="$root" is-enabled proftpd.socket)" = disabled ] ||
    fail "proftpd.socket is still enabled"
fi
[ "$(enabled radicale)" = yes ] || fail "the user's enabled radicale was disabled"
[ ! -e "$root/usr/sbin/policy-rc.d" ] || fail "the install's policy-rc.d was left behind"
[ "$(wc -l <"$work/ok.stdout")" = 1 ] || fail "more than the heading line was printed: $(cat "$work/ok.stdout")"
grep -Eq '^Installing 4 Debian packages .*build/install\.log' "$work/ok.stdout" ||
  fail "the heading line: $(cat "$work/ok.stdout")"
[ ! -s "$work/ok.stderr" ] || fail "a quiet install wrote to standard error: $(cat "$work/ok.stderr")"

# A policy-rc.d that was there before (a container's) stays; an install that fails shows its log.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
rc=0
FAKE_APT_FAIL=no-such-package install_into_root "$work/bad" "$work/build-bad" no-such-package || rc=$?
[ "$rc" != 0 ] || fail "a failed apt-get was reported as success"
grep -q 'E: Unable to locate package no-such-package' "$work/bad.stderr" ||
  fail "the failed install's log was not shown: $(cat "$work/bad.stderr")"
[ -x "$root/usr/sbin/policy-rc.d" ] || fail "the policy-rc.d that was there before was removed"

# A root without systemd: every program on PATH but systemctl, all the services new.
nosystemd=$work/bin-without-systemctl
mkdir -p "$nosystemd"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
  for program in "$dir"/*; do
    name=$(basename "$program")
    [ "$name" = systemctl ] || [ -e "$nosystemd/$name" ] || ln -s "$program" "$nosystemd/$name"
  done
done
! PATH="$fake:$nosystemd" command -v systemctl >/dev/null || fail "systemctl is still on the PATH"
root=$work/root-without-systemd
mkdir -p "$root/usr/sbin" "$root/lib/systemd/system" "$root/etc/init.d" "$root/etc/systemd/system"
for level in 0 1 2 3 4 5 6 S; do mkdir -p "$root/etc/rc$level.d"; done
rc=0
FAKE_INSTALLED="" path=$nosystemd install_into_root "$work/nosystemd" "$work/build-nosystemd" \
  nginx proftpd-core tinyproxy radicale || rc=$?
[ "$rc" = 0 ] || fail "olmar_install without systemctl ended with $rc: $(cat "$work/nosystemd.stderr")"
for name in nginx proftpd tinyproxy radicale cron; do
  [ -e "$root/lib/systemd/system/$name.service" ] || fail "the stand-in install left no $name unit"
  links=$(find "$root/etc/systemd/system" -name "$name.service" -o -name "$name.socket")
  [ -z "$links" ] || fail "boot links of $name stay without systemctl: $links"
  [ -z "$(find "$root"/etc/rc[2-5].d -name "S??$name")" ] || fail "$name keeps an S link without systemctl"
done

rm -rf "$work"
echo "deps.sh boot units: ok"
