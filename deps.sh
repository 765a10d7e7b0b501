# Debian packages the build, the demo, the tests and their peers need. Sourced by run.sh and
# test.sh: run.sh installs the build and run lists, test.sh the build and test lists.
OLMAR_BUILD_PACKAGES="cmake ninja-build g++ ccache mold pkg-config
  libboost-dev libboost-filesystem-dev libboost-locale-dev libboost-log-dev libboost-thread-dev
  libboost-system-dev libboost-date-time-dev libical-dev
  libpoco-dev libjsoncpp-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev libzip-dev libpsl-dev
  zipcmp zipmerge ziptool"
# Qt 5 for the desktop programs (apps/).
OLMAR_BUILD_PACKAGES="$OLMAR_BUILD_PACKAGES qtbase5-dev libqt5websockets5-dev libqt5svg5-dev"
# The capture program's window list reads the X display through xcb.
OLMAR_BUILD_PACKAGES="$OLMAR_BUILD_PACKAGES libxcb1-dev"
# Programs the demo itself calls (its tables are read with sqlite3; the stand-in album cloud is
# asked with curl, its answers read with jq).
OLMAR_RUN_PACKAGES="sqlite3 curl jq"
# The public suffix list the linked calendars judge a calendar home's host by (read through libpsl).
OLMAR_RUN_PACKAGES="$OLMAR_RUN_PACKAGES publicsuffix"
# The demo's linked CalDAV account is served by Debian's Radicale.
OLMAR_RUN_PACKAGES="$OLMAR_RUN_PACKAGES radicale"
# The calendar demo's second device reads its clock through libfaketime, so its reminder comes
# without waiting for a real minute to turn.
OLMAR_RUN_PACKAGES="$OLMAR_RUN_PACKAGES faketime"
# ./run.sh pairprompt and transferpanel: a virtual display when none is set, input and pictures
# of the windows, a CJK font, and python3 for the connection service's stand-in.
OLMAR_RUN_PACKAGES="$OLMAR_RUN_PACKAGES xvfb xauth xdotool imagemagick fonts-wqy-microhei python3"
# ./run.sh snapmark: its known window (xmessage), the window's place (xwininfo, xprop) and the
# clipboard after the program has ended (xclip).
OLMAR_RUN_PACKAGES="$OLMAR_RUN_PACKAGES x11-utils xclip"
# GoogleTest, Google Benchmark and the peers the tests start.
OLMAR_TEST_PACKAGES="googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 zip unzip procps curl openssl python3 nginx tinyproxy python3-pyftpdlib proftpd-core
  python3-websockets jq inotify-tools python3-dateutil python3-icu tzdata python3-icalendar
  python3-recurring-ical-events faketime"
# The CalDAV server the linked calendar accounts are tested against.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES radicale"
# The desktop programs' real-window tests: a virtual X display, input, screenshots, a CJK font.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES xvfb xauth xdotool imagemagick x11-utils fonts-wqy-microhei"
# The window manager the capture program's window list is tested under.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES openbox"
# The capture program's end-to-end tests read the clipboard (xclip) and set the desktop's colour
# and a spare key (xsetroot, xmodmap).
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES xclip x11-xserver-utils"
# The public suffix list, as at run time.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES publicsuffix"
# The store benchmarks count their disk syncs with strace.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES strace"
# The simulated power cut's scratch disk: a loop device with an ext4 file system.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES mount e2fsprogs"
# PairPrompt reveals several files through the file manager's D-Bus service: the tests run a
# private session bus and a stand-in of that service.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES dbus python3-dbus python3-gi"

# olmar_install PACKAGE...: installs the packages that are missing, under one heading line; the
# package manager's output goes to build/install.log and is shown only when it fails.
# The services those packages bring (the tests' peers nginx, proftpd, tinyproxy and radicale, and
# what they pull in, such as cron) neither start at their install nor at boot: the tests start
# their own instances on free ports. A service that started at boot before stays as it was.
olmar_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo="" root=${OLMAR_SYSTEM_ROOT:-} log=${OLMAR_BUILD_DIR:-build}/install.log rc=0 before link
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  mkdir -p "$(dirname "$log")"
  echo "Installing ${#missing[@]} Debian packages with apt-get (output in $log): ${missing[*]}"
  before=$(olmar_boot_links "$root")
  # Debian starts a service as its package is installed unless policy-rc.d refuses (101); one
  # that is already there (a container's) is left alone.
  local policy=$root/usr/sbin/policy-rc.d own_policy=false
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by deps.sh for one install: no service starts.\nexit 101\n' |
      $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && own_policy=true
  fi
  {
    $sudo apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  } >"$log" 2>&1 </dev/null || rc=$?
  if $own_policy; then $sudo rm -f "$policy"; fi
  while IFS= read -r link; do
    [ -L "$link" ] && olmar_boot_link_off "$root" "$link" >>"$log" 2>&1
  done < <(comm -13 <(printf '%s\n' "$before" | sort) <(olmar_boot_links "$root" | sort))
  if [ "$rc" -ne 0 ]; then
    cat "$log" >&2
    echo "deps.sh: apt-get failed ($rc); its output is above and in $log" >&2
    return "$rc"
  fi
}

# olmar_boot_links ROOT: the links that start something at boot, one a line: systemd's (in the
# targets' .wants and .requires folders) and SysV init's S links.
olmar_boot_links() {
  local link
  for link in "$1"/etc/systemd/system/*.wants/* "$1"/etc/systemd/system/*.requires/* \
    "$1"/etc/rc[2-5S].d/S[0-9][0-9]*; do
    [ -L "$link" ] && printf '%s\n' "$link"
  done
  return 0
}

# olmar_boot_link_off ROOT LINK: what LINK started does not start at boot. A systemd unit is
# disabled (with its Also= units); where systemctl is missing (a container or chroot without
# systemd, where the packages' scripts link the units all the same and a systemd installed later
# would start them) the link goes. An S link becomes a K link, as update-rc.d disable leaves it.
olmar_boot_link_off() {
  local root=${1:-/} link=$2 sudo="" dir base
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  dir=$(dirname "$link")
  base=$(basename "$link")
  case "$dir" in
    */etc/rc[2-5S].d)
      $sudo mv "$link" "$dir/K01${base#S[0-9][0-9]}"
      ;;
    *)
      if command -v systemctl >/dev/null 2>&1; then
        # The init script's links are done as S links, also in a scratch root.
        SYSTEMCTL_SKIP_SYSV=1 $sudo systemctl --root="${root:-/}" --quiet disable "$base" || true
      fi
      [ ! -L "$link" ] || $sudo rm -f "$link"
      ;;
  esac
}

olmar_build() {
  local build_dir="${OLMAR_BUILD_DIR:-build}"
  # OLMAR_BUILD_TESTS=ON (test.sh) configures the tests and benchmarks; unset keeps the folder's
  # own choice (off in a new folder). OLMAR_CMAKE_ARGS adds configure arguments.
  # shellcheck disable=SC2086
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${OLMAR_BUILD_TYPE:-RelWithDebInfo}" \
    -DOLMAR_SANITIZE="${OLMAR_SANITIZE:-}" ${OLMAR_BUILD_TESTS:+-DOLMAR_BUILD_TESTS="$OLMAR_BUILD_TESTS"} \
    ${OLMAR_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build_dir" "$@"
}
