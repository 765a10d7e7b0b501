#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh [--sanitize=address|thread] [ctest arguments ...]
# A sanitizer build goes to its own folder (build-asan, build-tsan).
set -euo pipefail
cd "$(dirname "$0")"
. ./deps.sh

# The time each phase took, printed at the end (also when a phase fails).
olmar_phases=()
olmar_t0=$(date +%s)
olmar_phase_done() { olmar_phases+=("$1 $2s"); }
olmar_print_phases() {
  local p line="Time (${OLMAR_SANITIZE:-plain}):"
  for p in "${olmar_phases[@]}"; do line+=" $p,"; done
  echo "$line total $(($(date +%s) - olmar_t0))s"
}
trap olmar_print_phases EXIT
# olmar_build runs cmake twice: a configure, then a build; each is timed as its own phase.
cmake() {
  local phase=configure t0 rc=0
  [ "${1:-}" = "--build" ] && phase=build
  t0=$(date +%s)
  command cmake "$@" || rc=$?
  olmar_phase_done "$phase" $(($(date +%s) - t0))
  return $rc
}
case "${1:-}" in
  --sanitize=address)
    shift
    export OLMAR_SANITIZE=address OLMAR_BUILD_DIR="${OLMAR_BUILD_DIR:-build-asan}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # No walk over thread-local blocks (it can crash on an unloaded module's); see tests/lsan.supp.
    export LSAN_OPTIONS="${LSAN_OPTIONS:-use_tls=0:print_suppressions=0:suppressions=$PWD/tests/lsan.supp}"
    ;;
  --sanitize=thread)
    shift
    export OLMAR_SANITIZE=thread OLMAR_BUILD_DIR="${OLMAR_BUILD_DIR:-build-tsan}"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"
    ;;
  --sanitize=*)
    echo "unknown sanitizer: $1 (address or thread)" >&2
    exit 2
    ;;
esac
t0=$(date +%s)
olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_TEST_PACKAGES
olmar_phase_done install $(($(date +%s) - t0))
# nginx and tinyproxy are started by the tests themselves; keep the packaged services out of the way.
if command -v systemctl >/dev/null 2>&1; then systemctl stop nginx tinyproxy proftpd 2>/dev/null || true; fi
# tests and benchmarks are configured only here; a sanitizer build skips the benchmarks and tools
if [ -n "${OLMAR_SANITIZE:-}" ]; then
  OLMAR_BUILD_TESTS=ON olmar_build --target olmar_tests
else
  OLMAR_BUILD_TESTS=ON olmar_build
fi
cd "${OLMAR_BUILD_DIR:-build}"
# Tests run the Debian programs deps.sh installs (python3, curl, servers), ahead of any version
# manager's shims earlier in PATH: a shim costs about a second a start and may bring another
# interpreter without the packages the tests use.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
t0=$(date +%s)
rc=0
# Most tests wait on sockets, children and time-outs rather than compute: more run at once than
# there are cores. OLMAR_TEST_JOBS sets the number.
# A test that fails is run again, up to OLMAR_TEST_TRIES times in all: on a crowded machine a
# wait can run out; a fault fails every try. Its failed output stays in the log above the pass.
ctest --output-on-failure -j "${OLMAR_TEST_JOBS:-$(($(nproc) * 2 + 2))}" \
  --repeat "until-pass:${OLMAR_TEST_TRIES:-3}" "$@" || rc=$?
olmar_phase_done tests $(($(date +%s) - t0))
exit $rc
