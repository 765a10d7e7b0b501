#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (no tests, no benchmarks), and runs the demo
# against our stand-ins on 127.0.0.1, keeping what it made in build/demo/ and ending with a summary.
# Run ./run.sh --help for the ways to call it.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: ./run.sh [backup | pairprompt | transferpanel | snapmark | --clean | --help | WEAVEHOST ARGUMENTS]

  ./run.sh            the demo, against stand-ins of the cloud and of the suite's programs on
                      127.0.0.1: notes and to-dos, documents, usage reporting and configuration
                      (the notes plug-in), push, album, calendar on two devices, a linked CalDAV
                      account (Radicale). Its databases, files and logs stay in build/demo/, one
                      folder per part; a summary at the end says what each part showed and how to
                      open each file. Exits non-zero, naming the part, when a part fails.
  ./run.sh backup     the backup demo: vaulthost backs up the album of the stand-in phone into
                      build/demo/backup/.
  ./run.sh pairprompt the connect-and-receive program: one connect popup, then one whole share
                      from the stand-in phone (offer, 接收, download, result), on your display
                      when DISPLAY is set, else under xvfb-run; pictures of each window and the
                      received files stay in build/demo/pairprompt/.
  ./run.sh transferpanel
                      the transfer window: TransferPanel follows a drag transfer fed through the
                      message service stand-in, from its start to its end summary, on your display
                      when DISPLAY is set, else on a virtual one; screenshots in
                      build/demo/transferpanel/.
  ./run.sh snapmark   the screenshot program: one capture of a known window (an xmessage) with
                      one red rectangle, completed from the tool bar; says where the picture went
                      (file, completion message, clipboard). On your display when DISPLAY is set
                      and usable (it freezes your screen for a few seconds and moves your pointer),
                      else under xvfb-run; screenshots in build/demo/snapmark/.
  Each of these starts build/demo/ afresh: what an earlier run left there is removed first.
  ./run.sh --clean    removes build/demo/.
  ./run.sh --help     this text (also -h).
  ./run.sh [--script FILE] [--user FILE] [--set key=value]... [MODULE]...
                      runs build/bin/weavehost, the stand-in host, with these arguments: FILE
                      paths are taken from the current folder, a MODULE by name (libMemoWeave.dylib)
                      lies beside weavehost; without --script it reads commands from standard input.
                      Script lines: a JSON command, "wait TEXT [ms]", "sleep MS", "# comment".

The first run installs the missing Debian packages (apt-get, as root or through sudo; output in
build/install.log) and builds the demo into build/ (a few minutes). README.md says more.
EOF
}

refuse() {
  echo "run.sh: $1" >&2
  usage >&2
  exit 2
}

# File arguments name files from the caller's folder; everything below runs at the source root.
caller=$PWD
absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    '~'*) printf '%s\n' "$HOME${1#\~}" ;;
    *) printf '%s\n' "$caller/$1" ;;
  esac
}
mode=demo
args=()
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --clean)
    [ $# -eq 1 ] || refuse "--clean takes no other argument"
    rm -rf "$(cd "$(dirname "$0")" && pwd)/build/demo"
    echo "run.sh: removed build/demo/"
    exit 0
    ;;
  backup)
    [ $# -eq 1 ] || refuse "backup takes no other argument"
    mode=backup
    shift
    ;;
  pairprompt)
    [ $# -eq 1 ] || refuse "pairprompt takes no other argument"
    mode=pairprompt
    shift
    ;;
  transferpanel)
    [ $# -eq 1 ] || refuse "transferpanel takes no other argument"
    mode=transferpanel
    shift
    ;;
  snapmark)
    [ $# -eq 1 ] || refuse "snapmark takes no other argument"
    mode=snapmark
    shift
    ;;
esac
while [ $# -gt 0 ]; do
  case "$1" in
    --script | --user)
      [ $# -ge 2 ] || refuse "$1 needs a file"
      args+=("$1" "$(absolute "$2")")
      shift 2
      ;;
    --set)
      [ $# -ge 2 ] || refuse "--set needs key=value"
      case "$2" in
        databaseDir=?* | storageDir=?*) args+=("$1" "${2%%=*}=$(absolute "${2#*=}")") ;;
        *=*) args+=("$1" "$2") ;;
        *) refuse "--set needs key=value, not $2" ;;
      esac
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    -*) refuse "unknown option $1" ;;
    */*) args+=("$(absolute "$1")"); shift ;;  # a module by path
    *.dylib) args+=("$1"); shift ;;  # a module by name, beside weavehost
    *)
      [ -f "$1" ] || refuse "unknown word $1 (neither backup, an option, a module nor a file)"
      args+=("$(absolute "$1")")
      shift
      ;;
  esac
done
[ ${#args[@]} -gt 0 ] && mode=weavehost
cd "$(dirname "$0")"
. ./deps.sh

# What each demo runs; only these targets are built (their libraries and data files, such as
# scripts, seeds and the default note's pictures, come with them). The notes demo: the host, the
# notes, usage-reporting and configuration plug-ins and the modules they load, the stand-in cloud
# and report server, the demo's printer of codes.
NOTES_DEMO_TARGETS="weavehost MemoWeave UsageTally ParamDepot LogKeep TableKit WireFetch CipherLocker standin-cloud TallyDaemon demo-words"
# The push demo: the push bridge and the stand-in push program beside the notes demo's targets.
PUSH_DEMO_TARGETS="PushRelay PushCourier"
# The album demo: the album plug-in beside the host.
ALBUM_DEMO_TARGETS="GalleryWeave"
# The calendar demo: the calendar plug-in and the notification program's stand-in beside the host.
CALENDAR_DEMO_TARGETS="AgendaWeave PopNotice calendar-page"
# The backup demo: the backup host, the backup library and the modules it loads, the stand-in phone.
BACKUP_DEMO_TARGETS="vaulthost VaultKit LogKeep TableKit WireFetch standin-phone"
# The connect-and-receive demo: the program, the phone's share server and the notice program.
PAIRPROMPT_DEMO_TARGETS="PairPrompt standin-phone PopNotice"
# The transfer window demo: the program, the connector's transport it loads, the message service.
TRANSFERPANEL_DEMO_TARGETS="TransferPanel BridgeKit PortLink standin-message-service"
# The screenshot demo: the program, the connector's transport, the message service and the
# clipboard manager stand-in.
SNAPMARK_DEMO_TARGETS="SnapMark BridgeKit PortLink standin-message-service clipkeeper"

olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_RUN_PACKAGES
case "$mode" in
  backup) targets=$BACKUP_DEMO_TARGETS ;;
  pairprompt) targets=$PAIRPROMPT_DEMO_TARGETS ;;
  transferpanel) targets=$TRANSFERPANEL_DEMO_TARGETS ;;
  snapmark) targets=$SNAPMARK_DEMO_TARGETS ;;
  *) targets="$NOTES_DEMO_TARGETS $PUSH_DEMO_TARGETS $ALBUM_DEMO_TARGETS $CALENDAR_DEMO_TARGETS" ;;
esac
echo "Building the demo's programs and modules into build/ (ninja's steps below; quick once built)"
# shellcheck disable=SC2086
olmar_build --target $targets
bin=$PWD/build/bin
[ "$mode" = weavehost ] && exec "$bin/weavehost" "${args[@]}"
# The programs' windows need a display: without one their demos run on a virtual one.
if { [ "$mode" = pairprompt ] || [ "$mode" = transferpanel ] || [ "$mode" = snapmark ]; } && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no DISPLAY; the windows go to a virtual display (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$mode"
fi
# The screenshot demo also leaves a display that is set but cannot be reached.
if [ "$mode" = snapmark ] && ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "run.sh: DISPLAY=${DISPLAY:-} cannot be used; the capture goes to a virtual display (xvfb-run)"
  exec env -u DISPLAY xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$mode"
fi

demo=$PWD/build/demo
if [ -n "$(ls -A "$demo" 2>/dev/null)" ]; then
  echo "run.sh: build/demo/ starts afresh: the files an earlier run left there are removed"
fi
rm -rf "$demo"
mkdir -p "$demo"
say() { printf '%s\n' "$*"; }
# sqlite3 waits up to 30 s for a store that a plug-in is writing, instead of failing at once.
sql() { sqlite3 -cmd '.timeout 30000' "$@"; }
plural() { if [ "$1" = 1 ]; then echo "$1 $2"; else echo "$1 ${3:-$2s}"; fi; }

# The parts' outcomes and the files they name, for the summary.
part_names=()
part_states=()
part_facts=()
record_part() {  # record_part NAME ok|failed FACT
  part_names+=("$1")
  part_states+=("$2")
  part_facts+=("$3")
}
file_names=()
file_commands=()
# name_file WHAT PATH: a database (.db) opens with sqlite3, a folder with ls, a picture is described
# by ImageMagick's identify (open the path to see it), text with cat.
name_file() {
  local cmd
  if [ -d "$2" ]; then
    cmd="ls -lR $(printf '%q' "$2")"
  elif [ "${2%.db}" != "$2" ]; then
    cmd="sqlite3 $(printf '%q' "$2") .tables"
  elif [[ "${2,,}" =~ \.(png|jpe?g)$ ]]; then
    cmd="identify $(printf '%q' "$2")"
  else
    cmd="cat $(printf '%q' "$2")"
  fi
  [ -e "$2" ] || cmd="$cmd   (missing)"
  file_names+=("$1")
  file_commands+=("$cmd")
}
# The plug-ins write their logs under tessary/log/ of the user data folder: AppData of the machine
# settings when that folder exists, else $HOME/Library/Application Support. The current log of
# each plug-in is named; the folder holds the ones it has rolled over too.
name_logs() {  # name_logs USER_DATA_FOLDER WHOSE
  local log folder=$1/tessary/log/sync_service_log
  [ -d "$folder" ] || return 0
  name_file "plug-ins' logs ($2)" "$folder"
  while IFS= read -r log; do
    name_file "log $(basename "$log") ($2)" "$log"
  done < <(find "$folder" -type f -name 'SystemLog_*.log' -not -name '*.log_*' 2>/dev/null | sort)
}

# wait_for WHAT SECONDS CMD...: runs CMD every 0.2 s until it succeeds; false after SECONDS. A wait
# that may last over 3 s says so first; one over 20 s prints a line every 10 s.
wait_for() {
  local what=$1 limit=$2 start=$SECONDS last=$SECONDS
  shift 2
  [ "$limit" -gt 3 ] && say "   waiting for $what (at most $limit s)"
  until "$@"; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      say "   no $what after $limit s"
      return 1
    fi
    if [ "$limit" -gt 20 ] && [ $((SECONDS - last)) -ge 10 ]; then
      last=$SECONDS
      say "   still waiting for $what ($((SECONDS - start)) s of at most $limit s)"
    fi
    sleep 0.2
  done
}

# watch_run WHAT SECONDS OUT CMD...: runs CMD with its output in OUT; says what it waits for and how
# long at most, and every 10 s of a longer run the last line of OUT.
watch_run() {
  local what=$1 limit=$2 out=$3 pid rc=0 start=$SECONDS last=$SECONDS
  shift 3
  "$@" >>"$out" 2>&1 &
  pid=$!
  [ "$limit" -gt 3 ] && say "   $what (at most $limit s; its output goes to $out)"
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$limit" -gt 20 ] && [ $((SECONDS - last)) -ge 10 ]; then
      last=$SECONDS
      say "   ... $((SECONDS - start)) s of at most $limit s; last line: $(tail -n 1 "$out" 2>/dev/null | cut -c1-100)"
    fi
    sleep 0.2
  done
  wait "$pid" || rc=$?
  return "$rc"
}

standin_pids=()
stop_standins() {
  local pid
  for pid in "${standin_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fi
  done
  standin_pids=()
}
trap stop_standins EXIT

# start_standin NAME SEED DIR: starts build/bin/NAME on an ephemeral loopback port with the seed, its
# output in DIR/NAME.log, and sets standin_address once it listens.
start_standin() {
  local name=$1 seed=$2 dir=$3 pid
  rm -f "$dir/$name.addr"
  "$bin/$name" --seed "$seed" --address-file "$dir/$name.addr" >>"$dir/$name.log" 2>&1 &
  pid=$!
  standin_pids+=("$pid")
  printf '== starting %s ... ' "$name"
  # A loaded machine may take a while; the bound is said before the wait starts.
  if ! wait_for_quietly 30 "$name" test -s "$dir/$name.addr" -o ! -d "/proc/$pid"; then :; fi
  if [ ! -s "$dir/$name.addr" ]; then
    echo "did not start:" >&2
    cat "$dir/$name.log" >&2
    return 1
  fi
  standin_address=$(cat "$dir/$name.addr")
  echo "listening at $standin_address"
}
# wait_for_quietly SECONDS WHAT CMD...: as wait_for, silent for the first 3 s, which is how long a
# start takes on a quiet machine.
wait_for_quietly() {
  local limit=$1 what=$2 i
  shift 2
  for i in $(seq 15); do
    "$@" && return 0
    sleep 0.2
  done
  echo
  wait_for "$what to listen" "$((limit - 3))" "$@"
}

# A loopback port below the ephemeral range (32768-60999), where no connection of another
# program can hold it, that no socket of PROTO (tcp or udp) has as its local port now.
free_port() {
  local proto=$1 port hex
  for _ in $(seq 200); do
    port=$(shuf -i 20000-32767 -n 1)
    hex=$(printf '%04X' "$port")
    awk -v p="$hex" 'FNR > 1 { split($2, a, ":"); if (a[2] == p) found = 1 } END { exit !found }' \
      "/proc/net/$proto" "/proc/net/${proto}6" 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# The row states of notes and to-dos: 1 in use, 0 in the recycle bin, -1 deleted for good (kept
# until the server has the deletion).
STATE_COLUMN="case deleted when 1 then 'live' when 0 then 'recycle bin' when -1 then 'gone' else deleted end as state"
# An epoch-milliseconds column with its local date and time.
local_time() { echo "datetime($1 / 1000, 'unixepoch', 'localtime') as ${2:-local}"; }

# show_record FILE: a stand-in's record, each datagram once with the number of times it came.
show_record() {
  awk '{ if (!($0 in n)) order[++k] = $0; n[$0]++ }
    END { for (i = 1; i <= k; i++) { l = order[i]; print l (n[l] > 1 ? "   (received " n[l] " times)" : "") } }' "$1"
}

# The notes plug-in signed in to the demo account, with the usage-reporting and configuration
# plug-ins beside it: one weavehost run shows four parts. The report server gets a port of this
# run's own; when it cannot have it, the run is made again on another, three tries in all.
notes_demo() {
  local dir=$demo/notes try status=0 report_port out db report_db record cloud
  for try in 1 2 3; do
    rm -rf "$dir"
    mkdir -p "$dir/appdata" "$dir/home"
    status=0
    start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" "$dir" || return 1
    cloud=$standin_address
    report_port=$(free_port udp) || { echo "run.sh: no free port for the report server" >&2; return 1; }
    printf '[SOFTWARE\\Tessary]\nAppData=%s\n[SOFTWARE\\Tessary\\ParamDepot]\nPollingHost=%s\n[SOFTWARE\\Tessary\\Report]\nPort=%s\n' \
      "$dir/appdata" "$cloud" "$report_port" >"$dir/machine.ini"
    record=$dir/tallydaemon.log
    say "== weavehost: the notes plug-in signed in to the demo account (report server on udp port $report_port)"
    say "   (codes and times get their meaning after \"<-\"; the plain output is in $dir/weavehost.out;"
    say "   the notes plug-in hands its usage events over once a minute, so the last wait takes about one)"
    # The reporting plug-in starts the stand-in report server, which records the notices it receives.
    HOME=$dir/home TALLYDAEMON_RECORD=$record TALLYDAEMON_LISTEN=1 OLMAR_MACHINE_INI=$dir/machine.ini \
      "$bin/weavehost" --script "$bin/weavehost-cloud.script" --user "$bin/weavehost-cloud.user" \
      --set "host=$cloud" --set "databaseDir=$dir/db/" --set "storageDir=$dir/storage" \
      libUsageTally.dylib libParamDepot.dylib libMemoWeave.dylib 2>&1 |
      tee "$dir/weavehost.out" | "$bin/demo-words" || status=$?
    stop_standins
    # The plug-in leaves the report server running, as the suite does; the demo ends it by its id.
    for pid in $(sed -n 's/^start //p' "$record" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    grep -q '^bind failed' "$record" 2>/dev/null || break
    say "run.sh: the report server could not have udp port $report_port (try $try of 3)"
    [ "$try" = 3 ] && break
  done
  out=$dir/weavehost.out
  echo "== requests the stand-in cloud received"
  cat "$dir/standin-cloud.log"

  db=$(find "$dir/db" -name NoteSync.db -print -quit 2>/dev/null || true)
  has_table() { [ -n "$db" ] && [ "$(sql "$db" "select count(*) from sqlite_master where type='table' and name='$1';")" = 1 ]; }

  local notes=0 binned=0 todos=0 first=failed
  echo "== the demo's local notes (state: live, recycle bin, or gone: deleted, kept until the cloud has it)"
  if has_table Note; then
    sql -header -column "$db" "select guid, title, $STATE_COLUMN, updateSequenceNum from Note order by updateSequenceNum;"
    notes=$(sql "$db" "select count(*) from Note;")
    binned=$(sql "$db" "select count(*) from Note where deleted = 0;")
  else
    echo "(no local note table)"
  fi
  echo "== the demo account's first sync (firstSyncMark 0: complete)"
  if has_table User; then
    sql -header -column "$db" \
      "select userId, noteUSN, cast(ex2 as integer) as firstSyncMark from User where userId != 'visitor';"
    [ "$(sql "$db" "select count(*) from User where userId != 'visitor' and cast(ex2 as integer) = 0;")" != 0 ] &&
      first=complete
  fi
  echo "== the demo's local to-dos"
  if has_table ToDo; then
    sql -header -column "$db" \
      "select guid, contentToDo, $STATE_COLUMN, updateSequenceNum, dirty from ToDo order by updateSequenceNum;"
    todos=$(sql "$db" "select count(*) from ToDo;")
  else
    echo "(no local to-do table)"
  fi
  if [ "$first" = complete ] && [ "$notes" -gt 0 ] && [ "$todos" -gt 0 ]; then
    record_part "notes and to-dos" ok "$(plural "$notes" note) ($binned in the recycle bin) and $(plural "$todos" to-do) came down; the first sync is complete"
  else
    record_part "notes and to-dos" failed "the first sync is $first; $(plural "$notes" note), $(plural "$todos" to-do)"
    status=1
  fi

  local docs=0 files=0
  echo "== the demo's local documents and their files"
  if has_table Document; then
    sql -header -column "$db" "select guid, name, $STATE_COLUMN, updateSequenceNum, dirty from Document order by guid;"
    (cd "$dir/storage" && find . -path '*/Note/Document/*' -type f -printf '%s bytes  %P\n' | sort -k3)
    docs=$(sql "$db" "select count(*) from Document where deleted = 1;")
    files=$(find "$dir/storage" -path '*/Note/Document/*' -type f | wc -l)
  else
    echo "(no local document table)"
  fi
  # The live documents' files came down with them; the one in the recycle bin has its row.
  if [ "$docs" -ge 1 ] && [ "$files" -ge 2 ]; then
    record_part documents ok "$(plural "$docs" "live document") and $(plural "$files" file) came down"
  else
    record_part documents failed "$(plural "$docs" "live document"), $(plural "$files" file)"
    status=1
  fi

  local events=0 counters=0
  echo "== the usage events the reporting plug-in stored"
  report_db=$dir/appdata/tessary/database/Report.db
  if [ -f "$report_db" ]; then
    sql -header -column "$report_db" \
      "select _id, eventID, value, createTime, $(local_time createTime), pType from OperLog order by _id;" |
      "$bin/demo-words"
    events=$(sql "$report_db" "select count(*) from OperLog;")
    echo "($(plural "$events" event) stored on its own, in OperLog)"
    # Sync results are counted per day, sync module and user.
    sql -header -column "$report_db" \
      "select reportDate, eventID, modelID, totalNum, successNum from SyncInfo order by eventID, modelID;"
    counters=$(sql "$report_db" "select count(*) from SyncInfo;")
    echo "($(plural "$counters" "day counter") of sync results, in SyncInfo: module 21 notes, 22 to-dos, 23 documents)"
  else
    echo "(no Report.db)"
  fi
  echo "== what the stand-in report server recorded"
  if [ -f "$record" ]; then show_record "$record"; else echo "(no record: the report server did not start)"; fi
  if [ -f "$report_db" ] && grep -q '^datagram .*"msgType":"updateOpenID"' "$record" 2>/dev/null; then
    record_part reporting ok "$(plural "$events" event) and $(plural "$counters" "day counter") in Report.db; the report server got the signed-in user"
  else
    record_part reporting failed "Report.db $([ -f "$report_db" ] && echo present || echo missing); the report server $(grep -q updateOpenID "$record" 2>/dev/null && echo "got" || echo "did not get") the signed-in user"
    status=1
  fi

  echo "== the notes plug-in's polling interval, from the configuration the stand-in cloud serves"
  local interval
  interval=$(grep -m1 'GetRealLoopTime(.*(configuration plug-in)' "$out" | sed 's/.*-> \([0-9]*\).*/\1/' || true)
  if [ -n "$interval" ]; then
    grep 'GetRealLoopTime(.*(configuration plug-in)' "$out" | sort -u
    record_part configuration ok "the notes plug-in polls every $interval s, as the configuration downloaded from the stand-in says"
  else
    echo "run.sh: the polling interval did not come from the configuration plug-in" >&2
    record_part configuration failed "the polling interval did not come from the configuration plug-in"
    status=1
  fi

  name_file "notes database" "$db"
  name_file "notes' files (documents, pictures)" "$dir/storage"
  name_file "usage events (Report.db)" "$report_db"
  name_file "downloaded configuration" "$bin/ServiceConig.Config"
  name_file "stand-in cloud's requests" "$dir/standin-cloud.log"
  name_file "report server's record" "$record"
  name_file "weavehost's output" "$out"
  name_logs "$dir/appdata" notes
  return "$status"
}

# The push bridge beside the notes plug-in: the stand-in push program records the sign-in and
# answers with a note notice, which reaches the notes plug-in through the host.
push_demo() {
  local dir=$demo/push status=0 record=$demo/push/pushcourier.log pid try
  # The push program and the bridge meet on fixed ports (13601, 13602); when another program holds
  # one, the part is made again a little later, three tries in all.
  for try in 1 2 3; do
    rm -rf "$dir"
    mkdir -p "$dir/home"
    status=0
    start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" "$dir" || return 1
    echo "== weavehost: the push bridge beside the notes plug-in"
    HOME=$dir/home PUSHCOURIER_RECORD=$record PUSHCOURIER_LISTEN=1 PUSHCOURIER_NOTICE=note_note \
      "$bin/weavehost" --script "$bin/weavehost-push.script" --user "$bin/weavehost-cloud.user" \
      --set "host=$standin_address" --set "databaseDir=$dir/db/" --set "storageDir=$dir/storage" \
      libMemoWeave.dylib libPushRelay.dylib 2>&1 | tee "$dir/weavehost.out" || status=$?
    stop_standins
    # The bridge leaves the push program running, as the suite does; the demo ends it by its id.
    for pid in $(sed -n 's/^start //p' "$record" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    grep -q '^bind failed' "$record" 2>/dev/null || break
    say "run.sh: the push program could not have its port, another program holds it (try $try of 3)"
    [ "$try" = 3 ] && break
    say "   waiting 5 s before the next try"
    sleep 5
  done
  echo "== what the stand-in push program recorded"
  if [ -f "$record" ]; then show_record "$record"; else echo "(no record: the push program did not start)"; fi
  if grep -q '^datagram .*"USER_LOG_IN"' "$record" 2>/dev/null && grep -q 'SendMsgToModule(2).*MQTT_NOTIFY_NOTE' "$dir/weavehost.out"; then
    record_part push ok "the push program got the sign-in; its note notice (MQTT_NOTIFY_NOTE) started a note sync"
  else
    record_part push failed "no sign-in at the push program, or no note notice back"
    status=1
  fi
  name_file "push program's record" "$record"
  name_file "push demo's notes database" "$(find "$dir/db" -name NoteSync.db -print -quit 2>/dev/null || echo "$dir/db")"
  name_file "weavehost's output (push)" "$dir/weavehost.out"
  name_logs "$dir/home/Library/Application Support" push
  return "$status"
}

# The album plug-in on the stand-in cloud, started three times: the first start brings the cloud's
# albums; between the starts the album window makes an album and adds a picture to it (its rows
# written with sqlite3, its file placed); the second start sends the album and uploads the picture;
# the third takes the window's edits, a renamed album and a picture moved to the trash, to the cloud.
album_demo() {
  local dir=$demo/album status=0 db=$demo/album/db/AlbumSync.db storage=$demo/album/storage folder picture md5 size media
  local album_id picture_id log_from out=$demo/album/weavehost.out user_status
  mkdir -p "$dir/home"
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" "$dir" || return 1
  echo "== album: the plug-in on the stand-in cloud"
  user_status="$("$bin/demo-words" album-user-status userStatus) as userStatus"
  album_run() {
    HOME=$dir/home "$bin/weavehost" --script "$bin/$1" --user "$bin/weavehost-album.user" --set "host=$standin_address" \
      --set "databaseDir=$dir/db/" --set "storageDir=$storage" libGalleryWeave.dylib
  }
  watch_run "first start: the cloud's albums come down" 100 "$out" album_run weavehost-album-down.script || status=$?
  grep 'controller SendMsg.*HAS_ALBUM_DATA' "$out" || status=1
  echo "== the cloud's albums, merged into AlbumFolder"
  sql -header -column "$db" "select _id, folderId, folderName, clientPath, clientPathMode, status, $user_status from AlbumFolder;" ||
    status=1
  folder="/Pictures/Made here"
  picture="$folder/sunset.jpg"
  mkdir -p "$storage/Album$folder" "$storage/Album/thumb"
  head -c 40000 /dev/urandom >"$storage/Album$picture"
  printf 'thumbnail' >"$storage/Album/thumb/90001.jpg"
  md5=$(md5sum "$storage/Album$picture" | cut -d' ' -f1)
  size=$(stat -c %s "$storage/Album$picture")
  media="{\"fileName\":\"sunset.jpg\",\"fileSize\":$size,\"checkSum\":\"$md5\",\"checkSumVersion\":\"1\",\"mediaType\":1,\"clientPath\":\"$folder\"}"
  sql "$db" "INSERT INTO AlbumFolder (folderId, folderName, clientPath, status, clientPathMode, clientBucketId, \
    version, clientBucketDisplayName, userStatus) VALUES ('', 'Made here', '$folder', 0, 3, 201, 0, 'Made here', 0); \
    INSERT INTO AlbumFront (metaId, fileName, original_data, thumb_data, save_dir, original_media, folderId, status, \
    user_status, user_action, version, clientCreateTime) VALUES ('$picture', 'sunset.jpg', '$picture', \
    '/thumb/90001.jpg', '$storage/Album', '$media', '', 2, 2, 1, 0, $(date +%s%3N));" || status=1
  echo "== the window made the album \"Made here\" and added $picture"
  watch_run "second start: the album and the picture go up" 70 "$out" album_run weavehost-album-up.script || status=$?
  echo "== the album requests the stand-in cloud received"
  grep -E 'folder/|meta/preUpload|meta/confirm|api/file/' "$dir/standin-cloud.log" || status=1
  echo "== AlbumFolder and the picture's row after the second start"
  sql -header -column "$db" "select _id, folderId, folderName, $user_status from AlbumFolder;" || status=1
  sql -header -column "$db" "select _id, metaId, original_data from AlbumFront where fileName = 'sunset.jpg';" ||
    status=1
  [ "$(sql "$db" "select count(*) from AlbumFolder where folderName = 'Made here' and folderId != '';")" = 1 ] ||
    status=1
  [ "$(sql "$db" "select count(*) from AlbumFront where fileName = 'sunset.jpg' and metaId != original_data;")" = 1 ] ||
    status=1

  # The window's edits while the plug-in runs: once its start pass is over, their rows, as the
  # window writes them, then its commands (the edit script).
  album_id=$(sql "$db" "select _id from AlbumFolder where folderName = 'Made here';")
  picture_id=$(sql "$db" "select _id from AlbumFront where fileName = 'boats.jpg';")
  log_from=$(($(wc -l <"$dir/standin-cloud.log") + 1))
  local out_from=$(($(wc -l <"$out") + 1))
  echo "== the window renames \"Made here\" to \"Sunsets\" and moves boats.jpg to the trash while the plug-in runs"
  album_edit() {
    {
      echo "wait-report W688|10083 60000"
      album_output_has "$out_from" "wait-report W688|10083: ok" &&
        # In one write transaction: sqlite3 waits for the plug-in's own write to end first.
        sql "$db" "BEGIN IMMEDIATE; UPDATE AlbumFolder SET folderName = 'Sunsets', userStatus = 1 WHERE _id = ${album_id:-0}; \
          UPDATE AlbumFront SET user_status = 4 WHERE _id = ${picture_id:-0}; COMMIT;" &&
        sed -e "s|@ALBUM@|${album_id:-0}|" -e "s|@PICTURE@|${picture_id:-0}|" "$bin/weavehost-album-edit.script" &&
        album_edited
    } | HOME=$dir/home "$bin/weavehost" --user "$bin/weavehost-album.user" --set "host=$standin_address" \
      --set "databaseDir=$dir/db/" --set "storageDir=$storage" libGalleryWeave.dylib
  }
  watch_run "third start: the pass, then the edits until the cloud shows them" 130 "$out" album_edit || status=1
  stop_standins
  echo "== the edit requests the stand-in cloud received"
  tail -n +"$log_from" "$dir/standin-cloud.log" | grep -E 'folder/renameFolder|meta/removeMetas|meta/progress' ||
    status=1
  echo "== the stand-in's album \"Sunsets\" and boats.jpg after the third start (boats.jpg status 3 or 4: in the trash)"
  cat "$dir/album-model" 2>/dev/null || status=1
  if [ "$status" -ne 0 ]; then
    echo "run.sh: the album demo failed; the host's output:" >&2
    tail -40 "$out" >&2
    record_part album failed "see the host's output above"
  else
    record_part album ok "$(sql "$db" "select count(*) from AlbumFolder;") albums; \"Made here\" and sunset.jpg went up, the cloud then shows it renamed \"Sunsets\" and boats.jpg in its trash"
  fi
  name_file "album database" "$db"
  name_file "album's files" "$storage"
  name_file "stand-in cloud's requests (album)" "$dir/standin-cloud.log"
  name_file "stand-in cloud's album feeds after the edits" "$dir/album-model"
  name_file "weavehost's output (album)" "$out"
  name_logs "$dir/home/Library/Application Support" album
  return "$status"
}

# album_output_has FROM TEXT: waits until the hosts' output from line FROM on holds TEXT; fails
# after a minute.
album_output_has() {
  for _ in $(seq 300); do
    tail -n +"$1" "$demo/album/weavehost.out" | grep -qF -- "$2" && return 0
    sleep 0.2
  done
  echo "run.sh: the host never printed \"$2\"" >&2
  return 1
}

# album_edited: asks the stand-in's album feeds, as any other client of the account would, until
# they show the album "Sunsets" and boats.jpg in the trash (status 3 or 4); keeps the two entries in
# album-model. Fails after a minute.
album_edited() {
  local ask=(curl -sf -X POST -H 'Content-Type: application/json' -H 'openId: demo-open-id' -H 'token: demo-token'
    -d '{"version":"0","length":100}') model=$demo/album/album-model
  for _ in $(seq 300); do
    {
      "${ask[@]}" "$standin_address/talbum/api/suite/pc/folder/folderChanges.do" |
        jq -c '.data.folderList[] | select(.folderName == "Sunsets") | {folderId, folderName, clientPath, version}'
      "${ask[@]}" "$standin_address/talbum/api/suite/pc/meta/changes.do" |
        jq -c '.data.metaList[] | select(.fileName == "boats.jpg" and (.status == 3 or .status == 4)) |
          {metaId, fileName, status, version}'
    } >"$model" 2>/dev/null
    [ "$(wc -l <"$model")" = 2 ] && return 0
    sleep 0.2
  done
  echo "run.sh: the stand-in's model never showed the album edits" >&2
  return 1
}

# The calendar devices run a host of their own in build/demo/calendar/host/: weavehost and the
# modules it loads, linked from build/bin/, with the demo's config.ini (the reminder texts and the
# notification program, the PopNotice stand-in beside it).
calendar_host() {
  local host=$demo/calendar/host f
  mkdir -p "$host"
  for f in weavehost libAgendaWeave.dylib libLogKeep.dylib libTableKit.dylib libWireFetch.dylib libCipherLocker.dylib PopNotice; do
    ln "$bin/$f" "$host/$f" 2>/dev/null || cp "$bin/$f" "$host/$f"
  done
  cp "$bin/weavehost-calendar.ini" "$host/config.ini"
}

# calendar_device NAME SCRIPT: device NAME, with its own home and database folder, runs SCRIPT.
calendar_device() {
  local name=$1 script=$2 data_dir
  data_dir="$demo/calendar/$name/home/Library/Application Support/tessary"
  # The device id the suite's installation keeps in the user data folder.
  mkdir -p "$data_dir"
  [ -f "$data_dir/config.json" ] || printf '{"deviceId":"demo-calendar-device-%s"}' "$name" >"$data_dir/config.json"
  HOME=$demo/calendar/$name/home OLMAR_POPNOTICE_LOG=$demo/calendar/popnotice.log "$demo/calendar/host/weavehost" \
    --script "$bin/$script" --user "$bin/weavehost-calendar.user" --set "host=$standin_address" \
    --set "databaseDir=$demo/calendar/$name/db/" libAgendaWeave.dylib
}

# What one calendar device may cost the cloud and the disk in this demo: each of its runs makes a
# pass or three (the first tick, the scripts' commands), a few requests each; a polling timer that
# misfired would make hundreds a second.
CALENDAR_MOST_REQUESTS=30
CALENDAR_MOST_LOG_BYTES=$((2 * 1024 * 1024))
# calendar_requests: the calendar requests the stand-in has answered so far (one line of its log each).
calendar_requests() {
  grep -c ' /tcalendar/' "$demo/calendar/standin-cloud.log" 2>/dev/null || true
}
# calendar_log_bytes NAME: the bytes of device NAME's logs and output.
calendar_log_bytes() {
  find "$demo/calendar/$1/home/Library/Application Support/tessary/log" "$demo/calendar/$1.out" -type f \
    -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'
}

# Two calendar devices, each a weavehost with its own home and database folder, on the stand-in
# cloud: the window of A writes an event (sqlite3) and tells its plug-in; B's first pass brings it,
# and B's reminder thread shows its reminder through the PopNotice stand-in. Each device's requests
# at the stand-in and the log it wrote are counted and bounded.
calendar_demo() {
  local dir=$demo/calendar status=0 now due start data hash db_a db_b popnotice_log=$demo/calendar/popnotice.log
  local from requests_a requests_b log_a log_b bound_failed=0
  mkdir -p "$dir"
  calendar_host
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" "$dir" || return 1
  echo "== calendar: two devices on the stand-in cloud"
  # Device B under a clock it reads from a file (libfaketime), running as the real one until B has
  # the event and its instance; then it moves on to just before the reminder's minute, so the demo
  # waits for B rather than for a real minute to turn. Without libfaketime B waits for the real one.
  # The monotonic clock stays real, and so does libfaketime's wait: its monotonic fix would end
  # every timed wait at once.
  calendar_device_b() {
    local clock=$dir/B.clock preload pid rc=0 ahead instances db=$dir/B/db/CalendarSync.db out=$dir/B.out
    preload=$(find /usr/lib/*/faketime -name libfaketimeMT.so.1 -print -quit 2>/dev/null || true)
    if [ -z "$preload" ]; then
      calendar_device B weavehost-calendar-remind.script
      return
    fi
    echo "+0" >"$clock"
    LD_PRELOAD=$preload FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
      FAKETIME_FORCE_MONOTONIC_FIX=0 NO_FAKE_STAT=1 calendar_device B weavehost-calendar-remind.script &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      instances=0
      grep -q 'controller SendMsg.*HAS_NEW_DATA' "$out" 2>/dev/null &&
        instances=$(sql "$db" "select count(*) from Instances i join Events e on e._id = i.event_id \
          where e.title = 'Demo meeting';" 2>/dev/null || echo 0)
      if [ "${instances:-0}" -gt 0 ]; then
        # Two seconds before the minute: the reminder thread's pass for the minute before comes first.
        ahead=$(((due - $(date +%s%3N)) / 1000 - 2))
        [ "$ahead" -gt 0 ] && echo "+$ahead" >"$clock"
        echo "device B has the event and its instance; its clock moves on $ahead s to the reminder's minute"
        break
      fi
      sleep 0.2
    done
    wait "$pid" || rc=$?
    return "$rc"
  }
  from=$(calendar_requests)
  log_a=$(calendar_log_bytes A)
  log_b=$(calendar_log_bytes B)
  watch_run "device A: syncing on" 30 "$dir/A.out" calendar_device A weavehost-calendar-open.script || status=$?
  db_a=$dir/A/db/CalendarSync.db
  # An event whose 15-minute reminder falls in the minute after next, written as the calendar page
  # does: B's pass and its instance builder (every 5 s) come before that minute.
  now=$(date +%s%3N)
  due=$(((now / 60000 + 2) * 60000))
  start=$((due + 900000))
  data="{\"title\":\"Demo meeting\",\"dtStart\":$start,\"dtEnd\":$((start + 3600000)),\"displayName\":\"Local calendar\",\"accountName\":\"Local account\",\"color\":\"-8476161\",\"hasAlarm\":1,\"reminderList\":[{\"minutes\":15}]}"
  hash=$(printf '%s' "$data" | md5sum | cut -d' ' -f1)
  sql "$db_a" "INSERT INTO Events (calendar_id, title, dtStart, dtEnd, hasAlarm, reminderList, isModified) \
    VALUES ((SELECT _id FROM Calendar WHERE displayName = 'Local calendar'), 'Demo meeting', $start, \
    $((start + 3600000)), 1, '[{\"minutes\":15}]', 1); \
    INSERT INTO Sync (dataClass, localId, tableId, localVersion, contentHash, moduleData, localStatus, legacy) \
    VALUES (20, (SELECT MAX(_id) FROM Events) || '_pc_event', (SELECT MAX(_id) FROM Events) || '_event', '$now', \
    '$hash', '$data', 1, 0);" || status=1
  echo "== device A: the window added \"Demo meeting\" at $(date -d "@$((start / 1000))" +%H:%M), reminder at $(date -d "@$((due / 1000))" +%H:%M)"
  watch_run "device A: the event goes up" 45 "$dir/A.out" calendar_device A weavehost-calendar-add.script || status=$?
  grep 'controller Report .*W688|10086' "$dir/A.out" | "$bin/demo-words" || status=1
  requests_a=$(($(calendar_requests) - from))
  echo "== device B: its first pass brings the event; then it waits for the reminder"
  from=$(calendar_requests)
  watch_run "device B: the event comes down, then its reminder" 230 "$dir/B.out" calendar_device_b || status=$?
  requests_b=$(($(calendar_requests) - from))
  grep 'controller SendMsg.*HAS_NEW_DATA' "$dir/B.out" || status=1
  grep 'controller Report .*W688|10212' "$dir/B.out" | "$bin/demo-words" || status=1
  stop_standins
  db_b=$dir/B/db/CalendarSync.db
  echo "== device B's events and instances"
  sql -header -column "$db_b" "select _id, title, dtStart, $(local_time dtStart), reminderList from Events \
    where title = 'Demo meeting';" || status=1
  sql -header -column "$db_b" "select i.event_id, i.begin, $(local_time i.begin) from Instances i \
    join Events e on e._id = i.event_id where e.title = 'Demo meeting';" || status=1
  echo "== what the PopNotice stand-in was started with"
  cat "$popnotice_log" 2>/dev/null || { echo "(not started)"; status=1; }
  grep -q '"Demo meeting"' "$popnotice_log" 2>/dev/null || status=1
  log_a=$(($(calendar_log_bytes A) - log_a))
  log_b=$(($(calendar_log_bytes B) - log_b))
  echo "== each device's calendar requests at the stand-in and the log it wrote (at most $CALENDAR_MOST_REQUESTS requests and $((CALENDAR_MOST_LOG_BYTES / 1024)) KiB each)"
  echo "device A: $requests_a requests, $log_a bytes of log"
  echo "device B: $requests_b requests, $log_b bytes of log"
  if [ "$requests_a" -gt "$CALENDAR_MOST_REQUESTS" ] || [ "$requests_b" -gt "$CALENDAR_MOST_REQUESTS" ] ||
    [ "$log_a" -gt "$CALENDAR_MOST_LOG_BYTES" ] || [ "$log_b" -gt "$CALENDAR_MOST_LOG_BYTES" ]; then
    echo "run.sh: a calendar device went past the bound: its polling asked the cloud too often" >&2
    bound_failed=1
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    record_part "calendar on two devices" ok "\"Demo meeting\" made on A came down to B, whose reminder started PopNotice ($(jq -r '.[5]' "$popnotice_log" | head -1)); A made $requests_a requests, B $requests_b"
  elif [ "$bound_failed" -ne 0 ]; then
    record_part "calendar on two devices" failed "A made $requests_a requests ($log_a bytes of log), B $requests_b ($log_b bytes): more than $CALENDAR_MOST_REQUESTS requests or $((CALENDAR_MOST_LOG_BYTES / 1024)) KiB"
  else
    record_part "calendar on two devices" failed "see device B's output in $dir/B.out"
  fi
  name_file "device A's calendar database" "$db_a"
  name_file "device B's calendar database" "$db_b"
  name_file "PopNotice's arguments" "$popnotice_log"
  name_file "stand-in cloud's requests (calendar)" "$dir/standin-cloud.log"
  name_file "device A's output" "$dir/A.out"
  name_file "device B's output" "$dir/B.out"
  name_file "calendar demo's host and config.ini" "$dir/host"
  name_logs "$dir/A/home/Library/Application Support" "device A"
  name_logs "$dir/B/home/Library/Application Support" "device B"
  return "$status"
}

# start_radicale ROOT: Debian's Radicale on a free loopback port below the ephemeral range, three
# tries on as many ports; sets radicale_port once it answers.
start_radicale() {
  local root=$1 try pid port
  for try in 1 2 3; do
    port=$(free_port tcp) || return 1
    printf '[server]\nhosts = 127.0.0.1:%s\n[auth]\ntype = htpasswd\nhtpasswd_filename = %s/users\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = %s/collections\n[web]\ntype = none\n[logging]\nlevel = error\n' \
      "$port" "$root" "$root" >"$root/config"
    radicale --config "$root/config" >>"$root/radicale.log" 2>&1 &
    pid=$!
    standin_pids+=("$pid")
    # A loaded machine can take many seconds to start Python's server.
    if wait_for "Radicale on port $port" 30 radicale_up "$port" "$pid" && kill -0 "$pid" 2>/dev/null; then
      radicale_port=$port
      return 0
    fi
    say "run.sh: Radicale did not start on port $port (try $try of 3):"
    tail -5 "$root/radicale.log"
    kill -TERM "$pid" 2>/dev/null || true
  done
  return 1
}
radicale_up() {  # radicale_up PORT PID: it answers, or it has ended
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || ! kill -0 "$2" 2>/dev/null
}

# A linked CalDAV account mirrored from a Radicale the demo starts (its storage written before the
# start, a plain htpasswd user): the calendar page stores the account row with sqlite3 while device
# A runs and sends ADD_ACCOUNT; the account's client mirrors the calendars and events.
mirror_demo() {
  local dir=$demo/caldav status=0 root=$demo/caldav/radicale home=$demo/calendar/A/home db=$demo/calendar/A/db/CalendarSync.db
  local out=$demo/caldav/weavehost.out password=demo-caldav-password cipher mirrored=0
  mkdir -p "$root/collections/collection-root/demo/office"
  printf '{"tag": "VCALENDAR", "D:displayname": "Office", "C:supported-calendar-component-set": "VEVENT"}' \
    >"$root/collections/collection-root/demo/office/.Radicale.props"
  printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//demo//EN\r\nBEGIN:VEVENT\r\nUID:review-1\r\nDTSTAMP:20260301T080000Z\r\nDTSTART:20260302T090000Z\r\nDTEND:20260302T100000Z\r\nSUMMARY:Design review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' \
    >"$root/collections/collection-root/demo/office/review-1.ics"
  (umask 077 && printf 'demo:%s\n' "$password" >"$root/users")
  start_standin standin-cloud "$bin/standin-cloud-demo-seed.json" "$dir" || return 1
  if ! start_radicale "$root"; then
    stop_standins
    record_part "linked CalDAV account" failed "Radicale did not start (three ports tried; $root/radicale.log)"
    return 1
  fi
  echo "== linked account: Radicale at 127.0.0.1:$radicale_port, user demo, calendar \"Office\" with one event"
  # The calendar page enciphers the credentials under the device's key and writes the row, then
  # tells the plug-in.
  cipher=$(printf '%s\n' "$password" | HOME=$home "$bin/calendar-page" authorization demo) || status=1
  mirror_run() {
    {
      for _ in $(seq 150); do grep -q 'started -> true' "$out" 2>/dev/null && break; sleep 0.2; done
      sql "$db" "INSERT OR REPLACE INTO caldavAccount (_id, source, account, authorization, refresh_token, syncURL, \
        frequency, lastSyncTime, status) VALUES (1, 'caldav', 'demo', '$cipher', '', 'http://127.0.0.1:$radicale_port', '600', '', 0);"
      echo '{"cmd":"ADD_ACCOUNT","exdata":"1","taskId":1}'
      for _ in $(seq 300); do grep -q 'SYNC_ACCOUNT_END' "$out" 2>/dev/null && break; sleep 0.2; done
    } | HOME=$home "$demo/calendar/host/weavehost" --user "$bin/weavehost-calendar.user" --set "host=$standin_address" \
      --set "databaseDir=$demo/calendar/A/db/" libAgendaWeave.dylib
  }
  watch_run "device A: the account's pass (discovery, listing, query, multiget)" 90 "$out" mirror_run || status=$?
  stop_standins
  grep -E 'controller SendMsg.*(SYNC_ACCOUNT_END|DATA_UPDATE)' "$out" || status=1
  echo "== the mirrored calendars and events"
  sql -header -column "$db" "select account_id, accountURL, accountDisplayName from caldavCalendar;" || status=1
  sql -header -column "$db" "select eventURL, etag, active from caldavEvent;" || status=1
  mirrored=$(sql "$db" "select count(*) from caldavEvent where content like '%SUMMARY:Design review%';" || echo 0)
  [ "$mirrored" = 1 ] || status=1
  if [ "$status" -ne 0 ]; then
    echo "run.sh: the mirror failed; the plug-in's last errors:" >&2
    grep -F '][E][' "$home/Library/Application Support/tessary/log/sync_service_log/SystemLog_Calendar.log" 2>/dev/null |
      tail -20 >&2
    record_part "linked CalDAV account" failed "the event \"Design review\" was not mirrored; see $out"
  else
    record_part "linked CalDAV account" ok "device A mirrored Radicale's calendar \"Office\" and its event \"Design review\" (caldavEvent)"
  fi
  name_file "Radicale's storage" "$root/collections"
  name_file "Radicale's configuration" "$root/config"
  [ -s "$root/radicale.log" ] && name_file "Radicale's log" "$root/radicale.log"
  name_file "device A's output (linked account)" "$out"
  return "$status"
}

backup_demo() {
  local dir=$demo/backup phone port status=0 saved=0 bytes=0 report
  mkdir -p "$dir"
  start_standin standin-phone "$bin/standin-phone-demo-seed.json" "$dir" || return 1
  phone=$standin_address
  port=${phone##*:}
  sed -e "s|@PORT@|$port|g" -e "s|@SAVE@|$dir/save|g" "$bin/vaulthost-demo.script" >"$dir/backup.script"
  echo "== vaulthost: the backup library backs the phone's album up into $dir/save"
  "$bin/vaulthost" --script "$dir/backup.script" 2>&1 | tee "$dir/vaulthost.out" || status=$?
  stop_standins
  echo "== requests the stand-in phone received"
  cat "$dir/standin-phone.log"
  report=$(sed -n 's/^msg://p' "$dir/vaulthost.out" | jq -r 'select(.name == "AlbumBackupReport") | .payload' 2>/dev/null |
    tail -1 || true)
  if [ -n "$report" ]; then
    echo "== the backup's report (sizes in KiB, each file's size rounded down; durations in seconds)"
    jq -r '"\(.pic_num) pictures, \(.pic_size) KiB; \(.video_num) video(s), \(.video_size) KiB, \(.sum_duration) s; \(.sum_size) KiB in all"' <<<"$report" ||
      echo "$report"
  fi
  echo "== the files saved (the backup index lies in .database)"
  if [ -d "$dir/save/DemoPhone" ]; then
    (cd "$dir/save/DemoPhone" && find . -type f -not -path './.database/*' -printf '%P  %s bytes\n' | sort)
    saved=$(find "$dir/save/DemoPhone" -type f -not -path '*/.database/*' | wc -l)
    bytes=$(find "$dir/save/DemoPhone" -type f -not -path '*/.database/*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  else
    echo "(nothing saved)"
    status=1
  fi
  if [ "$status" -eq 0 ] && [ "$saved" -gt 0 ]; then
    record_part backup ok "$(plural "$saved" file) ($bytes bytes) of the phone's album saved in $dir/save/DemoPhone"
  else
    record_part backup failed "$(plural "$saved" file) saved; see $dir/vaulthost.out"
    status=1
  fi
  name_file "saved files" "$dir/save/DemoPhone"
  local index
  while IFS= read -r index; do name_file "backup index" "$index"; done < <(find "$dir/save" -name '*.db' 2>/dev/null | sort)
  name_file "stand-in phone's requests" "$dir/standin-phone.log"
  name_file "vaulthost's output" "$dir/vaulthost.out"
  name_file "backup library's log" "$dir/save/log"
  return "$status"
}

# ---- ./run.sh pairprompt --------------------------------------------------------------------
# The windows of one PairPrompt process that are on the screen now.
pp_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }
# pp_new_window PID SEEN...: waits for a window of PID that is not among SEEN; prints its id.
pp_new_window() {
  local pid=$1 id start=$SECONDS
  shift
  while [ $((SECONDS - start)) -lt 30 ]; do
    for id in $(pp_windows "$pid"); do
      case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# pp_click WINDOW X FROM_BOTTOM: a click into the window, FROM_BOTTOM pixels above its lower edge.
pp_click() {
  local height
  height=$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')
  xdotool mousemove --sync --window "$1" "$2" $((height - $3)) click 1
}
# pp_picture WINDOW FILE: a picture of one window (the popups are translucent: the screen's part).
pp_picture() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$2"
}

pairprompt_demo() {
  local dir=$demo/pairprompt status=0 linkport reportport phone connect share offer progress result
  mkdir -p "$dir/home" "$dir/save"
  say "== PairPrompt: a connect popup, then a whole share from the stand-in phone (display ${DISPLAY})"
  # The connection service: answers every event post at once and keeps its body.
  linkport=$(free_port tcp)
  reportport=$(free_port udp)
  python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[2], "ab") as f: f.write(body + b"\n")
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"ok")
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()' "$linkport" "$dir/linkhost-posts.txt" \
    >"$dir/linkhost.log" 2>&1 &
  standin_pids+=("$!")
  printf '[SOFTWARE\\Tessary\\PairPrompt]\nLinkHostPort=%s\nPopNoticePath=%s\n[SOFTWARE\\Tessary\\Report]\nPort=%s\n' \
    "$linkport" "$bin/PopNotice" "$reportport" >"$dir/machine.ini"
  export OLMAR_MACHINE_INI=$dir/machine.ini OLMAR_POPNOTICE_LOG=$dir/notices.txt
  # The phone: two pictures offered by its share session at wss://<address>/websocket, streamed
  # slowly enough (about 2.5 s) for the progress popup to be seen.
  cat >"$dir/share-seed.json" <<'SEED'
{"session": {"senderName": "DemoPhone"},
 "offers": [{"taskId": "demo-1", "files": [{"name": "DCIM/Camera/IMG_0001.jpg", "size": 300000},
                                          {"name": "DCIM/Camera/IMG_0002.jpg", "size": 200000}]}],
 "script": {"variant": "SlowTrickle", "chunkBytes": 50000, "intervalMs": 250}}
SEED
  rm -f "$dir/standin-phone.addr"
  "$bin/standin-phone" --share "$dir/share-seed.json" --address-file "$dir/standin-phone.addr" >"$dir/standin-phone.log" 2>&1 &
  standin_pids+=("$!")
  wait_for "the stand-in phone" 30 test -s "$dir/standin-phone.addr" || return 1
  phone=$(sed 's|^https://||' "$dir/standin-phone.addr")
  until (exec 3<>"/dev/tcp/127.0.0.1/$linkport") 2>/dev/null; do sleep 0.1; done

  say "   connect popup (mode 1): the phone Mate 60 asks to connect"
  HOME=$dir/home "$bin/PairPrompt" 1 "Mate 60" id42 Ann 0 phone >"$dir/connect.out" 2>&1 &
  connect=$!
  if offer=$(pp_new_window "$connect"); then
    sleep 0.3
    pp_picture "$offer" "$dir/connect-popup.png"
  else
    record_part "connect popup" failed "no window; see $dir/connect.out"
    return 1
  fi
  record_part "connect popup" ok "shown and pictured in $dir/connect-popup.png; the share's offer ends it"

  say "   share (mode 2) with the phone at $phone"
  HOME=$dir/home "$bin/PairPrompt" 2 first demo "$phone" 0 "$dir/save" 1 "$dir/save" >"$dir/share.out" 2>&1 &
  share=$!
  if ! offer=$(pp_new_window "$share"); then
    record_part share failed "no offer popup; see $dir/share.out"
    return 1
  fi
  sleep 0.3
  pp_picture "$offer" "$dir/offer-popup.png"
  wait_for "the connect popup to end" 10 sh -c "! kill -0 $connect 2>/dev/null" || status=1
  say "   clicking 接收"
  pp_click "$offer" 275 50
  progress=$(pp_new_window "$share" "$offer") || true
  if [ -n "$progress" ]; then
    sleep 0.5
    pp_picture "$progress" "$dir/progress-popup.png" 2>/dev/null || true
  fi
  result=$(pp_new_window "$share" "$offer" "$progress") || result=$progress
  sleep 0.3
  [ -n "$result" ] && pp_picture "$result" "$dir/result-window.png"
  say "   clicking 知道了"
  [ -n "$result" ] && pp_click "$result" 115 50
  wait_for "PairPrompt to end" 10 sh -c "! kill -0 $share 2>/dev/null" || status=1
  local received reports
  received=$(find "$dir/save" -type f | wc -l)
  reports=$(grep -c 'frame action:2:status' "$dir/standin-phone.log" || true)
  if [ "$received" = 2 ] && [ "$reports" -ge 1 ] && [ "$status" = 0 ]; then
    record_part share ok "2 pictures received into $dir/save; the phone got: $(grep -m1 -o 'action:2:status?.*' "$dir/standin-phone.log")"
  else
    record_part share failed "$received of 2 files, $reports status reports; see $dir/share.out"
    status=1
  fi
  name_file "connect popup's picture" "$dir/connect-popup.png"
  name_file "offer popup's picture" "$dir/offer-popup.png"
  name_file "progress popup's picture" "$dir/progress-popup.png"
  name_file "result window's picture" "$dir/result-window.png"
  name_file "received files" "$dir/save"
  name_file "frames and requests at the phone" "$dir/standin-phone.log"
  name_file "event posts to the connection service" "$dir/linkhost-posts.txt"
  name_file "PairPrompt's log" "$dir/home/Library/Application Support/tessary/log/pairPrompt/log.txt"
  return "$status"
}

# The transfer window: TransferPanel in message-service mode follows a drag transfer that the demo
# feeds through the stand-in's control routes, a screenshot at each stage, then the summary's
# button ends it.
start_message_service() {  # start_message_service DIR: the service stand-in; sets service_pid, service_url
  "$bin/standin-message-service" --address-file "$1/service.addr" >>"$1/service.log" 2>&1 &
  service_pid=$!
  standin_pids+=("$service_pid")
  wait_for "the message service to listen" 30 test -s "$1/service.addr" || return 1
  service_url=$(cat "$1/service.addr")
  service_url=http://${service_url#*://}
}

transferpanel_demo() {
  local dir=$demo/transferpanel service pid panel status=0 url client=progressBar3-demo1 window log shots=()
  mkdir -p "$dir/home/Library/Application Support/tessary/log/mirrorscreen_log"
  start_message_service "$dir" || return 1
  service=$service_pid url=$service_url
  printf '[SOFTWARE\\Tessary\\BridgeKit]\nPort=%s\n[SOFTWARE\\Tessary\\Report]\nPort=%s\n' "${url##*:}" "$(free_port udp)" >"$dir/machine.ini"
  say "== TransferPanel on display $DISPLAY: 3 files, 30 MiB, through the message service at $url"
  HOME=$dir/home OLMAR_MACHINE_INI=$dir/machine.ini "$bin/TransferPanel" file-manager 1 1 demo1 3 31457280 >"$dir/TransferPanel.out" 2>&1 &
  panel=$!
  standin_pids+=("$panel")
  wait_for "the window's client at the service" 30 sh -c "curl -sf '$url/clients' | grep -q $client" || return 1
  wait_for "the window" 30 sh -c "xdotool search --onlyvisible --pid $panel >/dev/null" || return 1
  window=$(xdotool search --onlyvisible --pid "$panel" | head -1)
  log=$(ls "$dir/home/Library/Application Support/tessary/log/mirrorscreen_log/"transferPanel_*.log)
  # shot NAME LOG_LINE: once the log shows the line and the window had time to paint, the screen.
  shot() {
    wait_for "the log line $2" 30 grep -q "$2" "$log" || return 1
    sleep 0.5
    import -window root "$dir/$1.png" && shots+=("$1.png")
    say "   screenshot $dir/$1.png"
  }
  feed() { curl -sf -X POST "$url/message?client=$client&name=file-manager" --data-binary "DRAG_COMMON_LOGIC:$1" >/dev/null; }
  shot 1-start "SDK show" || status=1
  feed '{"fileNumber":3,"successFile":0,"fileProportion":0,"fileSize":31457280,"progress":"startTransmission"}'
  feed '{"fileNumber":3,"successFile":1,"fileProportion":20971520,"fileSize":31457280,"progress":"inTransmission"}'
  shot 2-running "ReceiveDataProcessing:" || status=1
  feed '{"fileNumber":3,"successFile":2,"fileProportion":26214400,"fileSize":31457280,"progress":"endTransmission"}'
  shot 3-summary "endTransmission:" || status=1
  say "== the summary's button: the window closes and the program ends"
  xdotool mousemove --sync --window "$window" 181 184 click 1
  wait_for "TransferPanel to end" 30 sh -c "! kill -0 $panel 2>/dev/null" || status=1
  wait "$panel" || status=1
  kill -TERM "$service" 2>/dev/null && wait "$service" || true
  standin_pids=()
  cp "$log" "$dir/transferPanel.log"
  if [ "$status" -eq 0 ] && [ ${#shots[@]} -eq 3 ]; then
    record_part "transfer window" ok "start, running and end summary (2 of 3 files) in ${shots[*]} of $dir"
  else
    record_part "transfer window" failed "see $dir/TransferPanel.out and $dir/transferPanel.log"
    status=1
  fi
  name_file "screenshots" "$dir"
  name_file "the window's log" "$dir/transferPanel.log"
  return "$status"
}

# ---- ./run.sh snapmark ----------------------------------------------------------------------
# One capture: an xmessage as the known window, a click takes it, the rectangle tool draws one
# red box in it, the tool bar's complete button ends it; a screenshot of each step.
snapmark_demo() {
  local dir=$demo/snapmark service keeper message snap url client=suitesc-suitesc status=0 shots=()
  local win info extents left right top bottom x y w h sw sh bx by data path state clip
  mkdir -p "$dir/home"
  start_message_service "$dir" || return 1
  service=$service_pid url=$service_url
  # The usage datagrams are kept one a line.
  local reportport
  reportport=$(free_port udp)
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", int(sys.argv[1])))
while True:
    data = s.recv(65536)
    with open(sys.argv[2], "ab") as f: f.write(data + b"\n")' "$reportport" "$dir/usage-events.txt" >"$dir/reports.log" 2>&1 &
  standin_pids+=("$!")
  printf '[SOFTWARE\\Tessary\\BridgeKit]\nPort=%s\n[SOFTWARE\\Tessary\\Report]\nPort=%s\n' "${url##*:}" "$reportport" >"$dir/machine.ini"
  # A clipboard manager keeps the clipboard after the program ends; the display's own when it has one.
  "$bin/clipkeeper" >"$dir/clipkeeper.log" 2>&1 &
  keeper=$!
  standin_pids+=("$keeper")
  wait_for "the clipboard manager" 10 grep -q -e ready -e "another clipboard manager" "$dir/clipkeeper.log" || true
  say "== SnapMark on display $DISPLAY: one capture of an xmessage, completed, with the message service at $url"
  xmessage -geometry +200+150 -title snapmark-demo-window "a window to capture" >"$dir/xmessage.out" 2>&1 &
  message=$!
  standin_pids+=("$message")
  wait_for "the xmessage window" 30 sh -c "xdotool search --onlyvisible --name '^snapmark-demo-window$' >/dev/null" || return 1
  win=$(xdotool search --onlyvisible --name '^snapmark-demo-window$' | head -1)
  sleep 0.5
  # Its place with the window manager's frame, when one frames it.
  info=$(xwininfo -id "$win")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/.*Width: *//p' <<<"$info")
  h=$(sed -n 's/.*Height: *//p' <<<"$info")
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
  if [ -n "$extents" ]; then
    IFS=, read -r left right top bottom <<<"$extents"
    x=$((x - left)) y=$((y - top)) w=$((w + left + right)) h=$((h + top + bottom))
  fi
  read -r sw sh < <(xdotool getdisplaygeometry)
  import -window root "$dir/1-screen.png" && shots+=(1-screen.png)
  HOME=$dir/home OLMAR_MACHINE_INI=$dir/machine.ini QT_QPA_PLATFORM=xcb "$bin/SnapMark" >"$dir/SnapMark.out" 2>&1 &
  snap=$!
  standin_pids+=("$snap")
  wait_for "the capture window" 30 sh -c "xdotool search --onlyvisible --pid $snap >/dev/null" || return 1
  sleep 0.5
  import -window root "$dir/2-frozen.png" && shots+=(2-frozen.png)
  say "   the screen is frozen and darkened; a click on the window at $x,$y (${w}x$h) takes it"
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.5
  import -window root "$dir/3-selected.png" && shots+=(3-selected.png)
  # The tool bar: 372 x 44, right-aligned with the selection, 4 below it, kept on the screen; its
  # buttons are 38 apart from 34 (centres): rectangle the 4th, complete the 9th.
  bx=$((x + w - 372)) by=$((y + h + 4))
  [ $((bx + 372)) -gt "$sw" ] && bx=$((sw - 372))
  [ $((by + 44)) -gt "$sh" ] && by=$((sh - 44))
  say "   the rectangle tool, one red box inside the selection"
  xdotool mousemove --sync $((bx + 34 + 38 * 3)) $((by + 22)) click 1
  xdotool mousemove --sync $((x + w / 5)) $((y + h / 3)) mousedown 1
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2))
  xdotool mousemove --sync $((x + w * 4 / 5)) $((y + h * 4 / 5)) mouseup 1
  sleep 0.3
  import -window root "$dir/4-annotated.png" && shots+=(4-annotated.png)
  say "   the complete button"
  xdotool mousemove --sync $((bx + 34 + 38 * 8)) $((by + 22)) click 1
  wait_for "SnapMark to end" 30 sh -c "! kill -0 $snap 2>/dev/null" || status=1
  wait "$snap" || status=1
  import -window root "$dir/5-after.png" && shots+=(5-after.png)
  wait_for "the completion message at the service" 10 sh -c "curl -sf '$url/frames' | grep -q screenCaptureFinish" || status=1
  curl -sf "$url/frames" >"$dir/service-frames.json" || true
  data=$(jq -r --arg c "$client" '[.[] | select(.sender == $c) | .frame | fromjson | select(.name == "screenCaptureFinish")][0].data // empty' "$dir/service-frames.json")
  path=$(jq -r '.imagePath // empty' <<<"$data")
  state=$(jq -r '.status // empty' <<<"$data")
  clip=$(timeout 10 xclip -o -selection clipboard -t text/uri-list 2>/dev/null | tr -d '\r' || true)
  cp "$dir/home/Library/Application Support/tessary/log/screenCapture/"app-*.log "$dir/snapmark.log" 2>/dev/null || true
  if [ "$status" = 0 ] && [ "$state" = 1 ] && [ -f "$path" ]; then
    record_part "screenshot" ok "$(identify -format '%m %wx%h' "$path") at $path, status 1 at the service, clipboard ${clip:-empty}; screenshots ${shots[*]} in $dir"
  else
    record_part "screenshot" failed "status ${state:-none}, picture ${path:-none}; see $dir/SnapMark.out and $dir/snapmark.log"
    status=1
  fi
  [ -n "$path" ] && name_file "the picture" "$path"
  name_file "screenshots" "$dir"
  name_file "frames at the message service" "$dir/service-frames.json"
  name_file "usage datagrams" "$dir/usage-events.txt"
  name_file "the program's log" "$dir/snapmark.log"
  return "$status"
}

# run_part FUNCTION NAME...: runs the function of the parts NAME...; a part that it ended before
# saying how it went is failed.
run_part() {
  local fn=$1 before=${#part_names[@]} rc=0 name
  shift
  "$fn" || rc=$?
  if [ "${#part_names[@]}" = "$before" ]; then
    for name in "$@"; do record_part "$name" failed "the demo stopped early ($rc); see the lines above"; done
  fi
  return 0
}

t0=$SECONDS
if [ "$mode" = backup ]; then
  run_part backup_demo backup
elif [ "$mode" = pairprompt ]; then
  run_part pairprompt_demo "connect popup" share
elif [ "$mode" = transferpanel ]; then
  run_part transferpanel_demo "transfer window"
elif [ "$mode" = snapmark ]; then
  run_part snapmark_demo screenshot
else
  run_part notes_demo "notes and to-dos" documents reporting configuration
  run_part push_demo push
  run_part album_demo album
  run_part calendar_demo "calendar on two devices"
  run_part mirror_demo "linked CalDAV account"
fi

failed=()
echo
echo "== Summary: what the demo showed ($((SECONDS - t0)) s); everything it made is in $demo/"
for i in "${!part_names[@]}"; do
  printf '  %-6s  %-23s  %s\n' "${part_states[$i]}" "${part_names[$i]}" "${part_facts[$i]}"
  [ "${part_states[$i]}" = ok ] || failed+=("${part_names[$i]}")
done
echo
echo "== Files: each one with a command that shows it"
for i in "${!file_names[@]}"; do
  printf '  %s:\n      %s\n' "${file_names[$i]}" "${file_commands[$i]}"
done
echo
echo "== Next"
echo "  - README.md, section Running: what each part does, and how to play the window yourself"
[ "$mode" = backup ] || echo "  - ./run.sh backup: the backup library saves a stand-in phone's album"
echo "  - a script of your own: ./run.sh --script my.script --set noteSyncOn=1 libMemoWeave.dylib"
echo "    (lines: JSON commands, \"wait TEXT [ms]\", \"sleep MS\"); ./run.sh --help lists the rest"
echo "  - ./run.sh --clean removes $demo/"
if [ ${#failed[@]} -gt 0 ]; then
  echo "run.sh: failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')" >&2
  exit 1
fi
