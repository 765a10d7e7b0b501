#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh [--sanitize=address|thread] [--unit] [ctest arguments ...]
# A sanitizer build goes to its own folder (build-asan, build-tsan). --unit builds only the test
# binaries that hold unit tests and runs only the tests labelled `unit` (tests/CMakeLists.txt).
# The last lines give each phase's time and the tests that passed only on a later try.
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
  if [ -n "${olmar_flakes:-}" ] && [ -e "$olmar_flakes" ]; then
    if [ -s "$olmar_flakes" ]; then
      echo "Flaky tests (${OLMAR_SANITIZE:-plain}: failed a try, passed a later one): $(wc -l < "$olmar_flakes")"
      sed 's/^/  /' "$olmar_flakes"
    else
      echo "Flaky tests (${OLMAR_SANITIZE:-plain}): none"
    fi
  fi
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
olmar_unit=""
if [ "${1:-}" = "--unit" ]; then
  olmar_unit=1
  shift
fi
t0=$(date +%s)
olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_TEST_PACKAGES
olmar_phase_done install $(($(date +%s) - t0))
# tests and benchmarks are configured only here; a sanitizer build skips the benchmarks and tools
if [ -n "$olmar_unit" ]; then
  OLMAR_BUILD_TESTS=ON olmar_build --target olmar_unit_tests
elif [ -n "${OLMAR_SANITIZE:-}" ]; then
  OLMAR_BUILD_TESTS=ON olmar_build --target olmar_tests
else
  OLMAR_BUILD_TESTS=ON olmar_build
fi
olmar_root=$PWD
cd "${OLMAR_BUILD_DIR:-build}"
# Tests run the Debian programs deps.sh installs (python3, curl, servers), ahead of any version
# manager's shims earlier in PATH: a shim costs about a second a start and may bring another
# interpreter without the packages the tests use.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
t0=$(date +%s)
# A test added without a label (add_test outside the test binaries' helpers) would be left out of
# the unit runs unseen.
unlabelled=$(ctest -N -LE '^(unit|system)$' | sed -n 's/^ *Test *#[0-9]*: //p' | grep -v '_NOT_\(BUILT\|LISTED\)$' || true)
if [ -n "$unlabelled" ]; then
  echo "Tests labelled neither unit nor system: $(echo "$unlabelled" | tr "\n" " ")"
fi
label_args=()
if [ -n "$olmar_unit" ]; then label_args=(-L '^unit$'); fi
rc=0
olmar_flakes="$PWD/Testing/olmar-flakes.txt"
bash "$olmar_root/tests/run_ctest.sh" "$olmar_flakes" "${label_args[@]}" "$@" || rc=$?
olmar_phase_done tests $(($(date +%s) - t0))
exit $rc
