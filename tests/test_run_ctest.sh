#!/usr/bin/env bash
# tests/run_ctest.sh on a scratch CTest project: a test that fails its first try only is listed
# as flaky with its first failure (and the failed case, for a group of cases) and does not fail
# the run; a test that fails every try fails it
# and is not listed; with one try there is no second chance. With no UTF-8 locale the tests get
# C.UTF-8, a UTF-8 locale of the user's stays; the tests' temporary files made during the run are
# named at its end, older ones and other names are not.
#   test_run_ctest.sh RUN_CTEST WORK_DIR
set -uo pipefail
run_ctest=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/src" "$work/tmp"
export TMPDIR=$work/tmp
cat > "$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(scratch NONE)
enable_testing()
# Each "once" test fails while its mark file is missing and leaves the mark behind.
set(mark ${CMAKE_BINARY_DIR}/marks)
add_test(NAME Scratch.FailsFirstTryOnly COMMAND sh -c
  "if [ -e ${mark}/flaky ]; then exit 0; fi; touch ${mark}/flaky; echo 'the log line before'; echo 'scratch.cpp:12: Failure'; echo 'Expected: ready'; echo '[  FAILED  ] Scratch.SecondCase (3 ms)'; echo 'scratch.cpp:20: Failure'; exit 1")
add_test(NAME Scratch.CrashesFirstTryOnly COMMAND sh -c
  "if [ -e ${mark}/crash ]; then exit 0; fi; touch ${mark}/crash; kill -SEGV $$")
add_test(NAME Scratch.FailsEveryTry COMMAND sh -c "echo 'scratch.cpp:30: Failure'; exit 1")
add_test(NAME Scratch.Passes COMMAND true)
add_test(NAME Scratch.ReadsTheLocale COMMAND sh -c
  "echo \"$(locale charmap) LC_ALL=\${LC_ALL-unset}\" > ${mark}/locale")
add_test(NAME Scratch.LeavesTempFiles COMMAND sh -c
  "mkdir -p \"$TMPDIR/olmar-home-left\" && touch \"$TMPDIR/qipc_systemsem_left\" \"$TMPDIR/a-users-file\"")
EOF
cmake -G Ninja -S "$work/src" -B "$work/build" >/dev/null || { echo "scratch configure failed"; exit 1; }

fails=0
# Arguments of env(1) for the runs: the locale cases set it.
run_env=()
# run NAME TRIES EXPECTED_STATUS(0|nonzero) EXPECTED_FLAKES [ctest arguments ...]
run() {
  local name=$1 tries=$2 want_rc=$3 want=$4 rc
  shift 4
  rm -rf "$work/build/marks"
  mkdir -p "$work/build/marks"
  (cd "$work/build" && env "${run_env[@]}" OLMAR_TEST_TRIES=$tries OLMAR_TEST_JOBS=4 \
    bash "$run_ctest" "$work/build/flakes.txt" "$@") > "$work/out.txt" 2>&1
  rc=$?
  # Tests run at once, so the list's order is ctest's finishing order.
  local got
  got=$(sort "$work/build/flakes.txt" 2>/dev/null)
  want=$(printf '%s' "$want" | sort)
  # A failed run must be ctest's own verdict, not a script that could not start.
  if { [ "$want_rc" = 0 ] && [ "$rc" != 0 ]; } ||
     { [ "$want_rc" != 0 ] && { [ "$rc" = 0 ] || ! grep -q "^The following tests FAILED" "$work/out.txt"; }; } ||
     [ "$got" != "$want" ]; then
    echo "FAILED: $name: status $rc (wanted $want_rc), flakes:"
    printf '%s\n' "$got" | sed 's/^/| /'
    echo "wanted:"
    printf '%s\n' "$want" | sed 's/^/| /'
    echo "ctest's output:"
    sed 's/^/| /' "$work/out.txt"
    fails=$((fails + 1))
  else
    echo "ok: $name"
  fi
}

flaky='Scratch.FailsFirstTryOnly: passed on try 2; first failure: Scratch.SecondCase: scratch.cpp:12: Failure'
crash='Scratch.CrashesFirstTryOnly: passed on try 2; first failure: Exception: SegFault'
run "a test failing every try fails the run; the retried ones are listed" 3 nonzero \
  "$flaky"$'\n'"$crash"
run "retried tests alone leave the run green" 3 0 "$flaky"$'\n'"$crash" -E FailsEveryTry
run "one try: the first failure fails the run" 1 nonzero "" -R FailsFirstTryOnly
run "nothing retried, nothing listed" 3 0 "" -R Passes

# check NAME CONDITION...: counts a failed condition, with ctest's output.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name; ctest's output:"
    sed 's/^/| /' "$work/out.txt"
    fails=$((fails + 1))
  fi
}
locale_is() { [ "$(cat "$work/build/marks/locale" 2>/dev/null)" = "$1" ] || { echo "locale: $(cat "$work/build/marks/locale")"; false; }; }
# A locale that is not there is none: the C locale's ASCII.
for unset_env in "-u LANG -u LC_ALL -u LC_CTYPE" "-u LC_ALL -u LC_CTYPE LANG=xx_YY.UTF-8" "LANG=C.UTF-8 LC_ALL=C"; do
  read -ra run_env <<<"$unset_env"
  run "no UTF-8 locale ($unset_env)" 1 0 "" -R ReadsTheLocale
  check "the tests get C.UTF-8 ($unset_env)" locale_is "UTF-8 LC_ALL=C.UTF-8"
done
run_env=(-u LC_ALL -u LC_CTYPE LANG=C.UTF-8)
run "a UTF-8 locale" 1 0 "" -R ReadsTheLocale
check "the user's UTF-8 locale stays" locale_is "UTF-8 LC_ALL=unset"
run_env=()

# The earlier runs ran that test too.
rm -rf "${TMPDIR:?}"/*
mkdir -p "$TMPDIR/olmar-home-older"
touch -d '1 hour ago' "$TMPDIR/olmar-home-older"
run "tests leaving files" 1 0 "" -R LeavesTempFiles
check "the temporary files made during the run are named" \
  grep -qx "  $TMPDIR/olmar-home-left" "$work/out.txt"
check "each name the tests use is named" grep -qx "  $TMPDIR/qipc_systemsem_left" "$work/out.txt"
check "older files and other names are not" \
  bash -c '! grep -q "olmar-home-older\|a-users-file" "$1"' check "$work/out.txt"
run "nothing left" 1 0 "" -R Passes
check "a clean run says so" grep -qx "Left in the temporary folders by the tests: none" "$work/out.txt"
exit $((fails > 0))
