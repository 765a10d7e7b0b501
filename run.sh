#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (no tests, no benchmarks), and runs the demo:
# the stand-in cloud with its demo account, and the stand-in host running the notes plug-in signed
# in to it; it syncs notes and to-dos.
#   ./run.sh            the demo
#   ./run.sh ARGS...    weavehost ARGS... (see README)
set -euo pipefail

# File arguments name files from the caller's folder; everything below runs at the source root.
caller=$PWD
absolute() {
  case "$1" in
    /* | '~'*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$caller/$1" ;;
  esac
}
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --script | --user)
      args+=("$1")
      shift
      if [ $# -gt 0 ]; then args+=("$(absolute "$1")"); shift; fi
      ;;
    --set)
      args+=("$1")
      shift
      if [ $# -gt 0 ]; then
        case "$1" in
          databaseDir=?* | storageDir=?*) args+=("${1%%=*}=$(absolute "${1#*=}")") ;;
          *) args+=("$1") ;;
        esac
        shift
      fi
      ;;
    -*) args+=("$1"); shift ;;
    */*) args+=("$(absolute "$1")"); shift ;;  # a module by path; a bare name lies beside weavehost
    *) args+=("$1"); shift ;;
  esac
done
cd "$(dirname "$0")"
. ./deps.sh

# What the notes demo runs: the host, the notes plug-in and the modules it loads, the stand-in
# cloud. Their libraries and data files (scripts, seed, default note pictures) come with them.
NOTES_DEMO_TARGETS="weavehost MemoWeave LogKeep TableKit WireFetch CipherLocker standin-cloud"

olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_RUN_PACKAGES
# shellcheck disable=SC2086
olmar_build --target $NOTES_DEMO_TARGETS
bin=./build/bin
[ ${#args[@]} -gt 0 ] && exec "$bin/weavehost" "${args[@]}"

work=$(mktemp -d)
cloud_pid=
cleanup() {
  if [ -n "$cloud_pid" ] && kill -0 "$cloud_pid" 2>/dev/null; then kill -TERM "$cloud_pid"; wait "$cloud_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/standin-cloud" --seed "$bin/standin-cloud-demo-seed.json" --address-file "$work/cloud.addr" \
  >"$work/cloud.log" 2>&1 &
cloud_pid=$!
for _ in $(seq 100); do
  [ -s "$work/cloud.addr" ] && break
  kill -0 "$cloud_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/cloud.addr" ]; then
  echo "run.sh: the stand-in cloud did not start:" >&2
  cat "$work/cloud.log" >&2
  exit 1
fi
cloud=$(cat "$work/cloud.addr")
echo "== stand-in cloud at $cloud"

echo "== weavehost: the notes plug-in signed in to the demo account"
status=0
"$bin/weavehost" --script "$bin/weavehost-cloud.script" --user "$bin/weavehost-cloud.user" \
  --set "host=$cloud" --set "databaseDir=$work/db/" --set "storageDir=$work/storage" libMemoWeave.dylib \
  || status=$?

kill -TERM "$cloud_pid"
wait "$cloud_pid" || true
cloud_pid=
echo "== requests the stand-in cloud received"
cat "$work/cloud.log"

db=$(find "$work/db" -name NoteSync.db -print -quit 2>/dev/null || true)
has_table() { [ -n "$db" ] && [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='$1';")" = 1 ]; }
# The row states of notes and to-dos: 1 in use, 0 in the recycle bin, -1 deleted for good (kept
# until the server has the deletion).
state="case deleted when 1 then 'live' when 0 then 'recycle bin' when -1 then 'gone' else deleted end as state"

echo "== the demo's local notes"
if has_table Note; then
  sqlite3 -header -column "$db" "select guid, title, $state, updateSequenceNum from Note order by updateSequenceNum;"
  echo "($(sqlite3 "$db" "select count(*) from Note;") notes)"
else
  echo "(no local note table)"
fi

echo "== the demo account's first sync (firstSyncMark 0: complete)"
if has_table User; then
  sqlite3 -header -column "$db" \
    "select userId, noteUSN, cast(ex2 as integer) as firstSyncMark from User where userId != 'visitor';"
  if [ "$(sqlite3 "$db" "select count(*) from User where userId != 'visitor' and cast(ex2 as integer) > 0;")" != 0 ]; then
    echo "run.sh: the first sync did not complete" >&2
    status=1
  fi
fi

echo "== the demo's local to-dos"
if has_table ToDo; then
  sqlite3 -header -column "$db" \
    "select guid, contentToDo, $state, updateSequenceNum, dirty from ToDo order by updateSequenceNum;"
  echo "($(sqlite3 "$db" "select count(*) from ToDo;") to-dos)"
else
  echo "(no local to-do table)"
fi
exit "$status"
