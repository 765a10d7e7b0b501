#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: the stand-in cloud with its demo account, and
# the stand-in host running the notes plug-in signed in to it; it syncs notes and to-dos.
#   ./run.sh            the demo
#   ./run.sh ARGS...    weavehost ARGS... (see README)
set -euo pipefail
cd "$(dirname "$0")"
. ./deps.sh
olmar_install $OLMAR_BUILD_PACKAGES sqlite3
olmar_build
bin=./build/bin
[ $# -gt 0 ] && exec "$bin/weavehost" "$@"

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

echo "== the demo's local notes"
db=$(find "$work/db" -name NoteSync.db -print -quit 2>/dev/null || true)
if [ -n "$db" ] && [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='Note';")" = 1 ]; then
  sqlite3 -header -column "$db" "select guid, title, deleted, updateSequenceNum from Note order by updateSequenceNum;"
  echo "($(sqlite3 "$db" "select count(*) from Note;") notes)"
else
  echo "(no local note table)"
fi

echo "== the demo account's first sync (firstSyncMark 0: complete)"
if [ -n "$db" ] && [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='User';")" = 1 ]; then
  sqlite3 -header -column "$db" \
    "select userId, noteUSN, cast(ex2 as integer) as firstSyncMark from User where userId != 'visitor';"
  if [ "$(sqlite3 "$db" "select count(*) from User where userId != 'visitor' and cast(ex2 as integer) > 0;")" != 0 ]; then
    echo "run.sh: the first sync did not complete" >&2
    status=1
  fi
fi

echo "== the demo's local to-dos"
if [ -n "$db" ] && [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='ToDo';")" = 1 ]; then
  sqlite3 -header -column "$db" \
    "select guid, contentToDo, deleted, updateSequenceNum, dirty from ToDo order by updateSequenceNum;"
  echo "($(sqlite3 "$db" "select count(*) from ToDo;") to-dos)"
else
  echo "(no local to-do table)"
fi
exit "$status"
