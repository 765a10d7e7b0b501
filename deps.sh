# Debian packages the build, the demo, the tests and their peers need. Sourced by run.sh and
# test.sh: run.sh installs the build and run lists, test.sh the build and test lists.
OLMAR_BUILD_PACKAGES="cmake ninja-build g++ ccache mold pkg-config
  libboost-dev libboost-filesystem-dev libboost-locale-dev libboost-log-dev libboost-thread-dev
  libboost-system-dev libboost-date-time-dev libical-dev
  libpoco-dev libjsoncpp-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev libzip-dev libpsl-dev
  zipcmp zipmerge ziptool"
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
# GoogleTest, Google Benchmark and the peers the tests start.
OLMAR_TEST_PACKAGES="googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 zip unzip procps curl openssl python3 nginx tinyproxy python3-pyftpdlib proftpd-core
  python3-websockets jq inotify-tools python3-dateutil python3-icu tzdata python3-icalendar
  python3-recurring-ical-events faketime"
# The CalDAV server the linked calendar accounts are tested against.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES radicale"
# The public suffix list, as at run time.
OLMAR_TEST_PACKAGES="$OLMAR_TEST_PACKAGES publicsuffix"

olmar_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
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
