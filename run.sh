#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (no tests, no benchmarks), and runs the demo:
# the stand-in cloud with its demo account, and the stand-in host running the notes plug-in signed
# in to it; it syncs notes and to-dos, the usage-reporting plug-in stores the usage events, and the
# configuration plug-in downloads the polling configuration the notes plug-in's interval comes from.
#   ./run.sh            the demo
#   ./run.sh backup     the backup demo: vaulthost backs up the album of the stand-in phone
#   ./run.sh ARGS...    weavehost ARGS... (see README)
set -euo pipefail

# File arguments name files from the caller's folder; everything below runs at the source root.
caller=$PWD
mode=notes
if [ "${1:-}" = backup ]; then
  mode=backup
  shift
fi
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

# What each demo runs; only these targets are built (their libraries and data files, such as
# scripts, seeds and the default note's pictures, come with them). The notes demo: the host, the
# notes and usage-reporting plug-ins and the modules they load, the stand-in cloud.
NOTES_DEMO_TARGETS="weavehost MemoWeave UsageTally ParamDepot LogKeep TableKit WireFetch CipherLocker standin-cloud TallyDaemon"
# The push demo: the push bridge and the stand-in push program beside the notes demo's targets.
PUSH_DEMO_TARGETS="PushRelay PushCourier"
# The backup demo: the backup host, the backup library and the modules it loads, the stand-in phone.
BACKUP_DEMO_TARGETS="vaulthost VaultKit LogKeep TableKit WireFetch standin-phone"

olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_RUN_PACKAGES
if [ "$mode" = backup ]; then targets=$BACKUP_DEMO_TARGETS; else targets=$NOTES_DEMO_TARGETS; fi
[ "$mode" = notes ] && targets="$targets $PUSH_DEMO_TARGETS"
# shellcheck disable=SC2086
olmar_build --target $targets
bin=./build/bin
[ ${#args[@]} -gt 0 ] && exec "$bin/weavehost" "${args[@]}"

work=$(mktemp -d)
standin_pids=()
stop_standins() {
  local pid
  for pid in "${standin_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fi
  done
  standin_pids=()
}
cleanup() {
  stop_standins
  rm -rf "$work"
}
trap cleanup EXIT

# start_standin NAME SEED: starts build/bin/NAME on an ephemeral loopback port with the seed, its
# output in $work/NAME.log, and sets standin_address once it listens.
start_standin() {
  local name=$1 seed=$2 pid
  "$bin/$name" --seed "$seed" --address-file "$work/$name.addr" >"$work/$name.log" 2>&1 &
  pid=$!
  standin_pids+=("$pid")
  for _ in $(seq 100); do
    [ -s "$work/$name.addr" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/$name.addr" ]; then
    echo "run.sh: $name did not start:" >&2
    cat "$work/$name.log" >&2
    return 1
  fi
  standin_address=$(cat "$work/$name.addr")
}

# The row states of notes and to-dos: 1 in use, 0 in the recycle bin, -1 deleted for good (kept
# until the server has the deletion).
STATE_COLUMN="case deleted when 1 then 'live' when 0 then 'recycle bin' when -1 then 'gone' else deleted end as state"

notes_demo() {
  local cloud status=0 db daemon_record=$work/tallydaemon.log pid
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" || return 1
  cloud=$standin_address
  echo "== stand-in cloud at $cloud"

  echo "== weavehost: the notes plug-in signed in to the demo account"
  # The user data folder (where the reporting plug-in keeps Report.db) is the demo's own too.
  mkdir -p "$work/appdata"
  # The configuration plug-in asks the stand-in's configuration service.
  printf '[SOFTWARE\\Tessary]\nAppData=%s\n[SOFTWARE\\Tessary\\ParamDepot]\nPollingHost=%s\n' \
    "$work/appdata" "$cloud" >"$work/machine.ini"
  # The reporting plug-in starts the stand-in report server, which records the notices it receives.
  TALLYDAEMON_RECORD=$daemon_record TALLYDAEMON_LISTEN=1 \
    OLMAR_MACHINE_INI="$work/machine.ini" "$bin/weavehost" --script "$bin/weavehost-cloud.script" \
    --user "$bin/weavehost-cloud.user" --set "host=$cloud" --set "databaseDir=$work/db/" \
    --set "storageDir=$work/storage" libUsageTally.dylib libParamDepot.dylib libMemoWeave.dylib \
    | tee "$work/weavehost.out" || status=$?

  stop_standins
  # The plug-in leaves the report server running, as the suite does; the demo ends it by its id.
  for pid in $(sed -n 's/^start //p' "$daemon_record" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
  echo "== requests the stand-in cloud received"
  cat "$work/standin-cloud.log"

  db=$(find "$work/db" -name NoteSync.db -print -quit 2>/dev/null || true)
  has_table() { [ -n "$db" ] && [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name='$1';")" = 1 ]; }

  echo "== the notes plug-in's polling interval, from the configuration the stand-in cloud serves"
  if ! grep 'GetRealLoopTime(.*(configuration plug-in)' "$work/weavehost.out"; then
    echo "run.sh: the polling interval did not come from the configuration plug-in" >&2
    status=1
  fi

  echo "== the demo's local notes"
  if has_table Note; then
    sqlite3 -header -column "$db" "select guid, title, $STATE_COLUMN, updateSequenceNum from Note order by updateSequenceNum;"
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
      "select guid, contentToDo, $STATE_COLUMN, updateSequenceNum, dirty from ToDo order by updateSequenceNum;"
    echo "($(sqlite3 "$db" "select count(*) from ToDo;") to-dos)"
  else
    echo "(no local to-do table)"
  fi

  echo "== the demo's local documents and their files"
  if has_table Document; then
    sqlite3 -header -column "$db" \
      "select guid, name, $STATE_COLUMN, updateSequenceNum, dirty from Document order by guid;"
    (cd "$work/storage" && find . -path '*/Note/Document/*' -type f -printf '%s bytes  %P\n' | sort -k3)
    # The live documents' files came down with them.
    [ "$(find "$work/storage" -path '*/Note/Document/*' -type f | wc -l)" -ge 2 ] || status=1
  else
    echo "(no local document table)"
  fi

  echo "== the usage events the reporting plug-in stored"
  report_db="$work/appdata/tessary/database/Report.db"
  if [ -f "$report_db" ]; then
    sqlite3 -header -column "$report_db" "select _id, eventID, value, createTime, pType from OperLog order by _id;"
    echo "($(sqlite3 "$report_db" "select count(*) from OperLog;") events stored one by one)"
    # Sync results are counted per day, sync module and user.
    sqlite3 -header -column "$report_db" \
      "select reportDate, eventID, modelID, totalNum, successNum from SyncInfo order by eventID, modelID;"
    echo "($(sqlite3 "$report_db" "select count(*) from SyncInfo;") day counters)"
  else
    echo "(no Report.db)"
    status=1
  fi

  echo "== what the stand-in report server recorded"
  cat "$daemon_record" 2>/dev/null || echo "(no record: the report server did not start)"
  grep -q '^datagram .*"msgType":"updateOpenID"' "$daemon_record" 2>/dev/null || status=1
  return "$status"
}

# The push bridge beside the notes plug-in: the stand-in push program records the sign-in and
# answers with a note notice, which reaches the notes plug-in through the host.
push_demo() {
  local status=0 record=$work/pushcourier.log pid
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" || return 1
  echo "== weavehost: the push bridge beside the notes plug-in"
  PUSHCOURIER_RECORD=$record PUSHCOURIER_LISTEN=1 PUSHCOURIER_NOTICE=note_note \
    "$bin/weavehost" --script "$bin/weavehost-push.script" --user "$bin/weavehost-cloud.user" \
    --set "host=$standin_address" --set "databaseDir=$work/push-db/" --set "storageDir=$work/push-storage" \
    libMemoWeave.dylib libPushRelay.dylib || status=$?
  stop_standins
  # The bridge leaves the push program running, as the suite does; the demo ends it by its id.
  for pid in $(sed -n 's/^start //p' "$record" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
  echo "== what the stand-in push program recorded"
  cat "$record" 2>/dev/null || echo "(no record: the push program did not start)"
  grep -q '^datagram .*"USER_LOG_IN"' "$record" 2>/dev/null || status=1
  return "$status"
}

backup_demo() {
  local phone port status=0
  start_standin standin-phone "$bin/standin-phone-demo-seed.json" || return 1
  phone=$standin_address
  port=${phone##*:}
  echo "== stand-in phone at $phone"
  sed -e "s|@PORT@|$port|g" -e "s|@SAVE@|$work/save|g" "$bin/vaulthost-demo.script" >"$work/backup.script"
  echo "== vaulthost: the backup library backs the phone's album up into a fresh folder"
  "$bin/vaulthost" --script "$work/backup.script" || status=$?
  stop_standins
  echo "== requests the stand-in phone received"
  cat "$work/standin-phone.log"
  echo "== the files saved (the backup index lies in .database)"
  if [ -d "$work/save/DemoPhone" ]; then
    (cd "$work/save/DemoPhone" && find . -type f -not -path './.database/*' -printf '%P  %s bytes\n' | sort)
  else
    echo "(nothing saved)"
    status=1
  fi
  return "$status"
}

status=0
if [ "$mode" = backup ]; then backup_demo || status=$?; else notes_demo || status=$?; fi
if [ "$mode" = notes ]; then push_demo || status=$?; fi
exit "$status"
