#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (no tests, no benchmarks), and runs the demo:
# the stand-in cloud with its demo account, and the stand-in host running the notes plug-in signed
# in to it; it syncs notes and to-dos, the usage-reporting plug-in stores the usage events, and the
# configuration plug-in downloads the polling configuration the notes plug-in's interval comes from;
# the album plug-in brings the cloud's albums and sends an album and a picture made on the computer;
# then two calendar devices sync an event through the same cloud and one shows its reminder.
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
# The album demo: the album plug-in beside the host.
ALBUM_DEMO_TARGETS="GalleryWeave"
# The calendar demo: the calendar plug-in and the notification program's stand-in beside the host.
CALENDAR_DEMO_TARGETS="AgendaWeave PopNotice calendar-page"
# The backup demo: the backup host, the backup library and the modules it loads, the stand-in phone.
BACKUP_DEMO_TARGETS="vaulthost VaultKit LogKeep TableKit WireFetch standin-phone"

olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_RUN_PACKAGES
if [ "$mode" = backup ]; then targets=$BACKUP_DEMO_TARGETS; else targets=$NOTES_DEMO_TARGETS; fi
[ "$mode" = notes ] && targets="$targets $PUSH_DEMO_TARGETS $ALBUM_DEMO_TARGETS $CALENDAR_DEMO_TARGETS"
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
  # A stand-in started again must not be found at the address its last run left.
  rm -f "$work/$name.addr"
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

# free_udp_port: a loopback UDP port nothing is bound to now, picked at random from the dynamic
# range, so two demos on one machine do not meet on the report server's port.
free_udp_port() {
  local port hex
  for _ in $(seq 200); do
    port=$((49152 + RANDOM % 16384))
    hex=$(printf ':%04X ' "$port")
    grep -q -- "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# The row states of notes and to-dos: 1 in use, 0 in the recycle bin, -1 deleted for good (kept
# until the server has the deletion).
STATE_COLUMN="case deleted when 1 then 'live' when 0 then 'recycle bin' when -1 then 'gone' else deleted end as state"

notes_demo() {
  local cloud status=0 db daemon_record=$work/tallydaemon.log pid report_port
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" || return 1
  cloud=$standin_address
  echo "== stand-in cloud at $cloud"

  echo "== weavehost: the notes plug-in signed in to the demo account"
  # The user data folder (where the reporting plug-in keeps Report.db) is the demo's own too.
  mkdir -p "$work/appdata"
  # The configuration plug-in asks the stand-in's configuration service; the reporting plug-in and
  # the report server meet on a port of this run's own.
  report_port=$(free_udp_port) || { echo "run.sh: no free port for the report server" >&2; return 1; }
  printf '[SOFTWARE\\Tessary]\nAppData=%s\n[SOFTWARE\\Tessary\\ParamDepot]\nPollingHost=%s\n[SOFTWARE\\Tessary\\Report]\nPort=%s\n' \
    "$work/appdata" "$cloud" "$report_port" >"$work/machine.ini"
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
    # The live documents' files came down with them; the one in the recycle bin has its row.
    [ "$(find "$work/storage" -path '*/Note/Document/*' -type f | wc -l)" -ge 2 ] || status=1
    [ "$(sqlite3 "$db" "select count(*) from Document where deleted = 0;")" -ge 1 ] || status=1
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

# Two calendar devices, each a weavehost with its own home and database folder, on the stand-in
# cloud: the window of A writes an event (sqlite3) and tells its plug-in; B's first pass brings it,
# and B's reminder thread shows its reminder through the PopNotice stand-in.
calendar_demo() {
  local status=0 now due start data hash db_a db_b popnotice_log=$work/popnotice.log
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" || return 1
  echo "== calendar: two devices on the stand-in cloud at $standin_address"
  # The reminder thread finds the notification program through config.ini beside the host.
  grep -q '^\[PopNotice\]' "$bin/config.ini" 2>/dev/null || printf '\n[PopNotice]\npath=PopNotice\n' >>"$bin/config.ini"
  calendar_device() {
    local name=$1 script=$2 data_dir
    data_dir="$work/calendar-$name/home/Library/Application Support/tessary"
    # The device id the suite's installation keeps in the user data folder.
    mkdir -p "$data_dir"
    [ -f "$data_dir/config.json" ] || printf '{"deviceId":"demo-calendar-device-%s"}' "$name" >"$data_dir/config.json"
    HOME=$work/calendar-$name/home OLMAR_POPNOTICE_LOG=$popnotice_log "$bin/weavehost" \
      --script "$bin/$script" --user "$bin/weavehost-calendar.user" --set "host=$standin_address" \
      --set "databaseDir=$work/calendar-$name/db/" libAgendaWeave.dylib >"$work/calendar-$name.out" 2>&1
  }
  # Device B under a clock it reads from a file (libfaketime), running as the real one until B has
  # the event and its instance; then it moves on to just before the reminder's minute, so the demo
  # waits for B rather than for a real minute to turn. Without libfaketime B waits for the real one.
  calendar_device_b() {
    local clock=$work/calendar-B.clock preload pid rc=0 ahead instances db=$work/calendar-B/db/CalendarSync.db
    preload=$(find /usr/lib/*/faketime -name libfaketimeMT.so.1 -print -quit 2>/dev/null || true)
    if [ -z "$preload" ]; then
      calendar_device B weavehost-calendar-remind.script
      return
    fi
    echo "+0" >"$clock"
    LD_PRELOAD=$preload FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
      NO_FAKE_STAT=1 calendar_device B weavehost-calendar-remind.script &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      instances=0
      grep -q 'controller SendMsg.*HAS_NEW_DATA' "$work/calendar-B.out" 2>/dev/null &&
        instances=$(sqlite3 "$db" "select count(*) from Instances i join Events e on e._id = i.event_id \
          where e.title = 'Demo meeting';" 2>/dev/null || echo 0)
      if [ "${instances:-0}" -gt 0 ]; then
        # Two seconds before the minute: the reminder thread's pass for the minute before comes first.
        ahead=$(((due - $(date +%s%3N)) / 1000 - 2))
        [ "$ahead" -gt 0 ] && echo "+$ahead" >"$clock"
        break
      fi
      sleep 0.2
    done
    wait "$pid" || rc=$?
    return "$rc"
  }
  echo "== device A: syncing on"
  calendar_device A weavehost-calendar-open.script || status=$?
  db_a=$work/calendar-A/db/CalendarSync.db
  # An event whose 15-minute reminder falls in the minute after next, written as the calendar page
  # does: B's pass and its instance builder (every 5 s) come before that minute.
  now=$(date +%s%3N)
  due=$(((now / 60000 + 2) * 60000))
  start=$((due + 900000))
  data="{\"title\":\"Demo meeting\",\"dtStart\":$start,\"dtEnd\":$((start + 3600000)),\"displayName\":\"Local calendar\",\"accountName\":\"Local account\",\"color\":\"-8476161\",\"hasAlarm\":1,\"reminderList\":[{\"minutes\":15}]}"
  hash=$(printf '%s' "$data" | md5sum | cut -d' ' -f1)
  sqlite3 "$db_a" "INSERT INTO Events (calendar_id, title, dtStart, dtEnd, hasAlarm, reminderList, isModified) \
    VALUES ((SELECT _id FROM Calendar WHERE displayName = 'Local calendar'), 'Demo meeting', $start, \
    $((start + 3600000)), 1, '[{\"minutes\":15}]', 1); \
    INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, localStatus, legacy) \
    VALUES (20, (SELECT MAX(_id) FROM Events) || '_pc_event', (SELECT MAX(_id) FROM Events) || '_event', '$now', \
    '$hash', '$data', 1, 0);"
  echo "== device A: the window added \"Demo meeting\" at $(date -d "@$((start / 1000))" +%H:%M), reminder at $(date -d "@$((due / 1000))" +%H:%M)"
  calendar_device A weavehost-calendar-add.script || status=$?
  grep 'controller Report .*W688|10086' "$work/calendar-A.out" || status=1
  echo "== device B: its first pass brings the event; then it waits for the reminder"
  calendar_device_b || status=$?
  grep 'controller SendMsg.*HAS_NEW_DATA' "$work/calendar-B.out" || status=1
  grep 'controller Report .*W688|10212' "$work/calendar-B.out" || status=1
  stop_standins
  db_b=$work/calendar-B/db/CalendarSync.db
  echo "== device B's events and instances"
  sqlite3 -header -column "$db_b" "select _id, title, dtStart, reminderList from Events where title = 'Demo meeting';" || status=1
  sqlite3 -header -column "$db_b" "select i.event_id, i.begin from Instances i join Events e on e._id = i.event_id \
    where e.title = 'Demo meeting';" || status=1
  echo "== what the PopNotice stand-in was started with"
  cat "$popnotice_log" 2>/dev/null || { echo "(not started)"; status=1; }
  grep -q '"Demo meeting"' "$popnotice_log" 2>/dev/null || status=1
  return "$status"
}

# A linked CalDAV account mirrored from a Radicale the demo starts (its storage written before the
# start, a plain htpasswd user): the calendar page stores the account row with sqlite3 while device
# A runs and sends ADD_ACCOUNT; the account's client mirrors the calendars and events.
mirror_demo() {
  local status=0 root=$work/radicale port="" pid home=$work/calendar-A/home db=$work/calendar-A/db/CalendarSync.db
  local out=$work/mirror.out password=demo-caldav-password cipher
  mkdir -p "$root/collections/collection-root/demo/office"
  printf '{"tag": "VCALENDAR", "D:displayname": "Office", "C:supported-calendar-component-set": "VEVENT"}' \
    >"$root/collections/collection-root/demo/office/.Radicale.props"
  printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//demo//EN\r\nBEGIN:VEVENT\r\nUID:review-1\r\nDTSTAMP:20260301T080000Z\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\nSUMMARY:Design review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
    >"$root/collections/collection-root/demo/office/review-1.ics"
  (umask 077 && printf 'demo:%s\n' "$password" >"$root/users")
  for candidate in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
  done
  [ -n "$port" ] || { echo "run.sh: no free port for Radicale" >&2; return 1; }
  printf '[server]\nhosts = 127.0.0.1:%s\n[auth]\ntype = htpasswd\nhtpasswd_filename = %s/users\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = %s/collections\n[web]\ntype = none\n[logging]\nlevel = error\n' \
    "$port" "$root" "$root" >"$root/config"
  radicale --config "$root/config" >"$work/radicale.log" 2>&1 &
  pid=$!
  standin_pids+=("$pid")
  # A loaded machine can take many seconds to start Python's server.
  for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run.sh: Radicale did not start:" >&2
    cat "$work/radicale.log" >&2
    stop_standins
    return 1
  fi
  echo "== linked account: Radicale at 127.0.0.1:$port, user demo, calendar \"Office\" with one event"
  # The calendar page enciphers the credentials under the device's key and writes the row, then
  # tells the plug-in.
  cipher=$(printf '%s\n' "$password" | HOME=$home "$bin/calendar-page" authorization demo) || status=1
  {
    for _ in $(seq 100); do grep -q 'started -> true' "$out" 2>/dev/null && break; sleep 0.1; done
    sqlite3 "$db" "INSERT OR REPLACE INTO caldavAccount (_id, source, account, authorization, refresh_token, syncURL, \
      frequency, lastSyncTime, status) VALUES (1, 'caldav', 'demo', '$cipher', '', 'http://127.0.0.1:$port', '600', '', 0);"
    echo '{"cmd":"ADD_ACCOUNT","exdata":"1","taskId":1}'
    for _ in $(seq 300); do grep -q 'SYNC_ACCOUNT_END' "$out" 2>/dev/null && break; sleep 0.1; done
  } | HOME=$home "$bin/weavehost" --user "$bin/weavehost-calendar.user" --set "host=$standin_address" \
    --set "databaseDir=$work/calendar-A/db/" libAgendaWeave.dylib >"$out" 2>&1 || status=$?
  stop_standins
  grep -E 'controller SendMsg.*(SYNC_ACCOUNT_END|DATA_UPDATE)' "$out" || status=1
  echo "== the mirrored calendars and events"
  sqlite3 -header -column "$db" "select account_id, accountURL, accountDisplayName from caldavCalendar;" || status=1
  sqlite3 -header -column "$db" "select eventURL, etag, active from caldavEvent;" || status=1
  [ "$(sqlite3 "$db" "select count(*) from caldavEvent where content like '%SUMMARY:Design review%';")" = 1 ] || status=1
  if [ "$status" -ne 0 ]; then
    echo "run.sh: the mirror failed; the plug-in's last errors:" >&2
    grep -F '][E][' "$home/Library/Application Support/tessary/log/sync_service_log/SystemLog_Calendar.log" 2>/dev/null |
      tail -20 >&2
  fi
  return "$status"
}

# The album plug-in on the stand-in cloud, started three times: the first start brings the cloud's
# albums; between the starts the album window makes an album and adds a picture to it (its rows
# written with sqlite3, its file placed); the second start sends the album and uploads the picture;
# the third takes the window's edits, a renamed album and a picture moved to the trash, to the cloud.
album_demo() {
  local status=0 db=$work/album-db/AlbumSync.db storage=$work/album-storage folder picture thumb md5 size media
  local album_id picture_id log_from out_from
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" || return 1
  echo "== album: the plug-in on the stand-in cloud at $standin_address"
  album_run() {
    "$bin/weavehost" --script "$bin/$1" --user "$bin/weavehost-album.user" --set "host=$standin_address" \
      --set "databaseDir=$work/album-db/" --set "storageDir=$storage" libGalleryWeave.dylib >>"$work/album.out" 2>&1
  }
  album_run weavehost-album-down.script || status=$?
  grep 'controller SendMsg.*HAS_ALBUM_DATA' "$work/album.out" || status=1
  echo "== the cloud's albums, merged into AlbumFolder"
  sqlite3 -header -column "$db" "select _id, folderId, folderName, clientPath, clientPathMode, status from AlbumFolder;" ||
    status=1
  folder="/Pictures/Made here"
  picture="$folder/sunset.jpg"
  mkdir -p "$storage/Album$folder" "$storage/Album/thumb"
  head -c 40000 /dev/urandom >"$storage/Album$picture"
  printf 'thumbnail' >"$storage/Album/thumb/90001.jpg"
  md5=$(md5sum "$storage/Album$picture" | cut -d' ' -f1)
  size=$(stat -c %s "$storage/Album$picture")
  media="{\"fileName\":\"sunset.jpg\",\"fileSize\":$size,\"checkSum\":\"$md5\",\"checkSumVersion\":\"1\",\"mediaType\":1,\"clientPath\":\"$folder\"}"
  sqlite3 "$db" "INSERT INTO AlbumFolder (folderId, folderName, clientPath, status, clientPathMode, clientBucketId, \
    version, clientBucketDisplayName, userStatus) VALUES ('', 'Made here', '$folder', 0, 3, 201, 0, 'Made here', 0); \
    INSERT INTO AlbumFront (metaId, fileName, original_data, thumb_data, save_dir, original_media, folderId, status, \
    user_status, user_action, version, clientCreateTime) VALUES ('$picture', 'sunset.jpg', '$picture', \
    '/thumb/90001.jpg', '$storage/Album', '$media', '', 2, 2, 1, 0, $(date +%s%3N));" || status=1
  echo "== the window made the album \"Made here\" and added $picture"
  album_run weavehost-album-up.script || status=$?
  echo "== the album requests the stand-in cloud received"
  grep -E 'folder/|meta/preUpload|meta/confirm|api/file/' "$work/standin-cloud.log" || status=1
  echo "== AlbumFolder and the picture's row after the second start"
  sqlite3 -header -column "$db" "select _id, folderId, folderName, userStatus from AlbumFolder;" || status=1
  sqlite3 -header -column "$db" "select _id, metaId, original_data from AlbumFront where fileName = 'sunset.jpg';" ||
    status=1
  [ "$(sqlite3 "$db" "select count(*) from AlbumFolder where folderName = 'Made here' and folderId != '';")" = 1 ] ||
    status=1
  [ "$(sqlite3 "$db" "select count(*) from AlbumFront where fileName = 'sunset.jpg' and metaId != original_data;")" = 1 ] ||
    status=1

  # The window's edits while the plug-in runs: once its start pass is over, their rows, as the
  # window writes them, then its commands (the edit script).
  album_id=$(sqlite3 "$db" "select _id from AlbumFolder where folderName = 'Made here';")
  picture_id=$(sqlite3 "$db" "select _id from AlbumFront where fileName = 'boats.jpg';")
  log_from=$(($(wc -l <"$work/standin-cloud.log") + 1))
  out_from=$(($(wc -l <"$work/album.out") + 1))
  echo "== the window renames \"Made here\" to \"Sunsets\" and moves boats.jpg to the trash while the plug-in runs"
  {
    echo "wait-report W688|10083 60000"
    album_output_has "$out_from" "wait-report W688|10083: ok" &&
      sqlite3 "$db" "UPDATE AlbumFolder SET folderName = 'Sunsets', userStatus = 1 WHERE _id = ${album_id:-0}; \
        UPDATE AlbumFront SET user_status = 4 WHERE _id = ${picture_id:-0};" &&
      sed -e "s|@ALBUM@|${album_id:-0}|" -e "s|@PICTURE@|${picture_id:-0}|" "$bin/weavehost-album-edit.script" &&
      album_edited
  } | "$bin/weavehost" --user "$bin/weavehost-album.user" --set "host=$standin_address" \
    --set "databaseDir=$work/album-db/" --set "storageDir=$storage" libGalleryWeave.dylib >>"$work/album.out" 2>&1 ||
    status=1
  stop_standins
  echo "== the edit requests the stand-in cloud received"
  tail -n +"$log_from" "$work/standin-cloud.log" | grep -E 'folder/renameFolder|meta/removeMetas|meta/progress' ||
    status=1
  echo "== the stand-in's album \"Sunsets\" and boats.jpg after the third start"
  cat "$work/album-model" 2>/dev/null || status=1
  if [ "$status" -ne 0 ]; then
    echo "run.sh: the album demo failed; the host's output:" >&2
    tail -40 "$work/album.out" >&2
  fi
  return "$status"
}

# album_output_has FROM TEXT: waits until the hosts' output from line FROM on holds TEXT; fails
# after a minute.
album_output_has() {
  for _ in $(seq 300); do
    tail -n +"$1" "$work/album.out" | grep -qF -- "$2" && return 0
    sleep 0.2
  done
  echo "run.sh: the host never printed \"$2\"" >&2
  return 1
}

# album_edited: asks the stand-in's album feeds, as any other client of the account would, until
# they show the album "Sunsets" and boats.jpg in the trash (status 3 or 4); keeps the two entries in
# $work/album-model. Fails after a minute.
album_edited() {
  local ask=(curl -sf -X POST -H 'Content-Type: application/json' -H 'openId: demo-open-id' -H 'token: demo-token'
    -d '{"version":"0","length":100}')
  for _ in $(seq 300); do
    {
      "${ask[@]}" "$standin_address/talbum/api/suite/pc/folder/folderChanges.do" |
        jq -c '.data.folderList[] | select(.folderName == "Sunsets") | {folderId, folderName, clientPath, version}'
      "${ask[@]}" "$standin_address/talbum/api/suite/pc/meta/changes.do" |
        jq -c '.data.metaList[] | select(.fileName == "boats.jpg" and (.status == 3 or .status == 4)) |
          {metaId, fileName, status, version}'
    } >"$work/album-model" 2>/dev/null
    [ "$(wc -l <"$work/album-model")" = 2 ] && return 0
    sleep 0.2
  done
  echo "run.sh: the stand-in's model never showed the album edits" >&2
  return 1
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
if [ "$mode" = notes ]; then album_demo || status=$?; fi
if [ "$mode" = notes ]; then calendar_demo || status=$?; fi
if [ "$mode" = notes ]; then mirror_demo || status=$?; fi
exit "$status"
