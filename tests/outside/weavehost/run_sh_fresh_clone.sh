#!/usr/bin/env bash
# ./run.sh as a new user runs it: in a fresh clone of the committed tree, with GoogleTest and Google
# Benchmark hidden from the configure step, building only the demo. First its help, at once and
# before anything is installed or built, and the refusal of an unknown word. Then the demo: what it
# prints (a first sync that completed, notes and to-dos with their state, no error line), its
# summary (every part ok) and every file the summary names, opened with the command it gives. Then
# ./run.sh from another folder with a script, a user file and a database folder named relative to
# that folder.
#   run_sh_fresh_clone.sh SOURCE_DIR WORK_DIR
#   run_sh_fresh_clone.sh --here CHECKOUT WORK_DIR
# --here runs it in a checkout that is itself fresh (no build folder yet), as .ci/run has: its
# build is then the one the test suites go on from, so nothing is hidden from the configure step.
set -euo pipefail
here=false
if [ "${1:-}" = --here ]; then
  here=true
  shift
fi
src=$1
work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() {  # expect FILE PATTERN WHAT: an extended regular expression that some line must match
  grep -Eq -- "$2" "$1" || fail "$3: no line matches /$2/ in $1"
}

rm -rf "$work"
mkdir -p "$work/home" "$work/elsewhere"
if $here; then
  clone=$(cd "$src" && pwd)
  [ ! -e "$clone/build" ] || fail "$clone/build exists: --here wants a checkout that was never built"
else
  head=$(git -C "$src" rev-parse --verify -q HEAD) || {
    echo "$src is not a git checkout: nothing to clone"
    exit 77
  }
  clone=$work/clone
  git clone -q --no-checkout "$src" "$clone"
  git -C "$clone" checkout -q --detach "$head"
fi

# The demo's own environment, not the one this test runs in: a plain build folder, a fresh home.
unset OLMAR_SANITIZE OLMAR_BUILD_DIR OLMAR_BUILD_TESTS OLMAR_BUILD_TYPE OLMAR_MACHINE_INI
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
if ! $here; then
  export OLMAR_CMAKE_ARGS="--no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
fi
# The compiler cache stays the caller's (it lives under the caller's home); paths under the clone
# are hashed relative to it, so a warm cache serves this build too.
if command -v ccache >/dev/null 2>&1; then
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR CCACHE_BASEDIR="$clone" CCACHE_NOHASHDIR=1
fi
export HOME="$work/home"

# The help answers at once, before any install or build; an unknown word is refused with it.
for word in --help -h; do
  status=0
  start=$(date +%s%N)
  "$clone/run.sh" "$word" >"$work/help.out" 2>&1 </dev/null || status=$?
  took=$((($(date +%s%N) - start) / 1000000))
  [ "$status" = 0 ] || fail "./run.sh $word ended with $status: $(cat "$work/help.out")"
  [ "$took" -lt 5000 ] || fail "./run.sh $word took $took ms"
  expect "$work/help.out" '^usage: \./run\.sh ' "the usage of ./run.sh $word"
  expect "$work/help.out" '^  \./run\.sh backup ' "the backup demo in the usage"
  expect "$work/help.out" '^  \./run\.sh --clean ' "--clean in the usage"
  expect "$work/help.out" '^  \./run\.sh \[--script FILE\]' "the weavehost arguments in the usage"
done
for word in help no-such-word; do
  status=0
  (cd "$work" && "$clone/run.sh" "$word" >"$work/refused.out" 2>&1 </dev/null) || status=$?
  [ "$status" = 2 ] || fail "./run.sh $word ended with $status, not 2: $(cat "$work/refused.out")"
  expect "$work/refused.out" "unknown word $word" "the refusal of $word"
  expect "$work/refused.out" '^usage: \./run\.sh ' "the usage after the refusal of $word"
done
if ! $here; then
  [ ! -e "$clone/build" ] || fail "the help or a refusal made $clone/build"
fi

out="$work/demo.out"
status=0
"$clone/run.sh" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
[ "$status" = 0 ] || fail "./run.sh ended with $status"

grep -q '^OLMAR_BUILD_TESTS:BOOL=OFF$' "$clone/build/CMakeCache.txt" || fail "tests were configured"
[ ! -e "$clone/build/bin/libPortHub.dylib" ] || fail "a module the demo does not run was built"

# What the demo printed after the build.
sed -n '/^== starting standin-cloud /,$p' "$out" >"$work/demo.lines"
expect "$work/demo.lines" '^== starting standin-cloud \.\.\. listening at http://127\.0\.0\.1:[0-9]+$' "the cloud's address"
expect "$work/demo.lines" '^wait FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON: ok$' "the sync's end"
expect "$work/demo.lines" '"cmd":"END_SYNC"' "the note sync's end"
expect "$work/demo.lines" '^demo-open-id +[0-9]+ +0 *$' "the first sync, complete"
expect "$work/demo.lines" '^guid +title +state +updateSequenceNum *$' "the notes' header"
expect "$work/demo.lines" '^note-harbour +Harbour walk +live +[0-9]+ *$' "a live note"
expect "$work/demo.lines" '^note-list +Packing list +live +[0-9]+ *$' "a live note"
expect "$work/demo.lines" '^note-old +Old draft +recycle bin +[0-9]+ *$' "the note in the recycle bin"
expect "$work/demo.lines" '^guid +contentToDo +state +updateSequenceNum +dirty *$' "the to-dos' header"
expect "$work/demo.lines" '^todo-tickets +Buy ferry tickets +live +[0-9]+ +0 *$' "a live to-do"
expect "$work/demo.lines" '^todo-done +Renew passport +live +[0-9]+ +0 *$' "a live to-do"
expect "$work/demo.lines" '^wait-report "moduleID":21,: ok$' "the notes plug-in's usage events"
# The minute's wait for them says so first, and then every 10 s.
expect "$work/demo.lines" '^wait-report "moduleID":21,: waiting, at most 75 s$' "the long wait's announcement"
expect "$work/demo.lines" '^wait-report "moduleID":21,: still waiting, 10 s of at most 75 s$' "the long wait's progress"
expect "$work/demo.lines" '^reportDate +eventID +modelID +totalNum +successNum *$' "the day counters' header"
expect "$work/demo.lines" '^[0-9]{4}-[0-9]{2}-[0-9]{2} +W688\|10085 +21 +[1-9][0-9]* +[0-9]+ *$' "the notes' sync counter"
expect "$work/demo.lines" '^datagram \{"exdata":\{"openID":"demo-open-id","tessaryVersion":"[^"]+"\},"msgType":"updateOpenID"\}( +\(received [0-9]+ times\))?$' \
  "the report server's openId notice"
expect "$work/demo.lines" '^controller Report .*"errorCode":2120,.*<- errorCode 2120 \(note pass: nothing to send\)' \
  "a usage event's code with its meaning"
expect "$work/demo.lines" '^1 +W688\|10030 .* [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' "an event's time as a local date"
expect "$work/demo.lines" '^libUsageTally\.dylib: loaded \(module id -1\), no sync module id' "module id -1 in words"
expect "$work/demo.lines" '-1 \(not set: as the cloud gave it\)' "an album's userStatus -1 in words"
expect "$work/demo.lines" '"-informativeText","Today [0-9]{2}:[0-9]{2}",' "the reminder's text"
if grep -F '../../MacOS' "$work/demo.lines"; then fail "PopNotice was given a folder that is not there"; fi
if [ "$(grep -c '^datagram ' "$work/demo.lines")" != "$(grep '^datagram ' "$work/demo.lines" | sort -u | wc -l)" ]; then
  fail "a datagram was shown twice"
fi
# Every part ok, each with its fact.
sed -n '/^== Summary: /,/^$/p' "$work/demo.lines" >"$work/summary.lines"
for part in "notes and to-dos" documents reporting configuration push album "calendar on two devices" \
  "linked CalDAV account"; do
  expect "$work/summary.lines" "^  ok +$part +[^ ]" "the summary's line of $part"
done
if grep -E '^  failed ' "$work/summary.lines"; then fail "the summary shows the failed parts above"; fi
# Each file it names, with the command it gives: a database opens with sqlite3 and holds tables.
sed -n '/^== Files: /,/^$/p' "$work/demo.lines" | sed -n 's/^      //p' >"$work/commands"
for kind in sqlite3 ls cat; do
  grep -q "^$kind " "$work/commands" || fail "the summary names no file opened with $kind"
done
grep -q 'SystemLog_Note\.log' "$work/commands" || fail "the summary names no log of the notes plug-in"
while IFS= read -r command; do
  opened=$(cd "$work/elsewhere" && eval "$command" 2>&1) || fail "$command: $opened"
  [ -n "$opened" ] || fail "$command shows nothing"
  case "$command" in sqlite3*) [ -n "$(echo "$opened" | tr -d '[:space:]')" ] || fail "$command: no table" ;; esac
done <"$work/commands"
expect "$work/demo.lines" '^  - \./run\.sh backup' "what to try next"
# Usage-event texts carry an "errorCode" member whatever the outcome, and the report server
# records the texts other programs send it: they are not error lines. Nor are the progress lines
# of a long run, which repeat the last line of its output.
if grep -v -e '^controller Report ' -e '^datagram ' -e '^   \.\.\. ' -e '<- errorCode ' "$work/demo.lines" |
  grep -Ein 'error|fail|cannot|timed out|exception|no such|local_machine\.ini|-> false|-> [45][0-9][0-9]$'; then
  fail "the demo printed the error lines above"
fi
# It stays; --clean removes it.
[ -d "$clone/build/demo/notes" ] || fail "the demo's folder was not kept"

# The backup demo: the stand-in phone's album saved through vaulthost.
status=0
"$clone/run.sh" backup >"$work/backup.out" 2>&1 </dev/null || status=$?
cat "$work/backup.out"
[ "$status" = 0 ] || fail "./run.sh backup ended with $status"
sed -n '/^== starting standin-phone /,$p' "$work/backup.out" >"$work/backup.lines"
expect "$work/backup.lines" '^wait "status":4: waiting, at most 60 s$' "the backup wait's announcement"
expect "$work/backup.lines" '^wait "status":4: ok$' "the backup's end"
expect "$work/backup.lines" '^wait AlbumBackupReport: ok$' "the backup's report"
expect "$work/backup.lines" '^Photo/Camera/IMG_0002\.jpg  48000 bytes$' "a saved photo"
expect "$work/backup.lines" '^Video/VID_0005\.mp4  256000 bytes$' "a saved video"
expect "$work/backup.lines" '^5 pictures, [0-9]+ KiB; 1 video\(s\), [0-9]+ KiB' "the report's sizes with their unit"
expect "$work/backup.lines" '^  ok +backup +7 files ' "the backup's summary line"
[ -d "$clone/build/demo/backup/save/DemoPhone" ] || fail "the saved files were not kept"
[ ! -e "$clone/build/demo/notes" ] || fail "the backup run did not empty build/demo/ first"
# Callback texts carry an "errorCode" field: only a non-zero one is an error.
if grep -v '^msg:' "$work/backup.lines" | grep -Ein 'error|fail|cannot|timed out|exception|no such|local_machine\.ini|-> false' ||
  grep -En '"errorCode\\?":[1-9]' "$work/backup.lines"; then
  fail "the backup demo printed the error lines above"
fi

status=0
"$clone/run.sh" --clean >"$work/clean.out" 2>&1 </dev/null || status=$?
[ "$status" = 0 ] || fail "./run.sh --clean ended with $status: $(cat "$work/clean.out")"
[ ! -e "$clone/build/demo" ] || fail "./run.sh --clean left build/demo/"

# File arguments are the caller's: relative to the folder run.sh is started from.
cd "$work/elsewhere"
printf '%s\n' '{"cmd":"CHECK_ALL_SYNC","taskId":1}' 'wait IS_HAS_ALL_SYNC_COMMON' >my.script
printf '%s\n' 'isTourist=1' 'noteSyncOn=1' >me.user
status=0
"$clone/run.sh" --script my.script --user me.user --set databaseDir=db/ libMemoWeave.dylib \
  >own.out 2>&1 </dev/null || status=$?
cat own.out
[ "$status" = 0 ] || fail "./run.sh --script my.script ended with $status"
expect own.out '^wait IS_HAS_ALL_SYNC_COMMON: ok$' "the script's wait"
expect own.out "databaseDir=$work/elsewhere/db/ " "the database folder, made absolute"
[ -n "$(find db -name '*.db' -print -quit)" ] || fail "no database in $work/elsewhere/db"

status=0
"$clone/run.sh" --script absent.script libMemoWeave.dylib >absent.out 2>&1 </dev/null || status=$?
cat absent.out
[ "$status" = 2 ] || fail "a missing script ended with $status, not 2"
expect absent.out "^weavehost: cannot read script $work/elsewhere/absent\.script$" "the missing script"
if grep -q 'loaded' absent.out; then fail "a module was loaded before the script was read"; fi

rm -rf "$work"
echo "run.sh in a fresh clone: ok"
