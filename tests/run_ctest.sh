#!/usr/bin/env bash
# Runs ctest in the current folder and lists the tests that failed a try and passed a later one.
#   tests/run_ctest.sh FLAKES_FILE [ctest arguments ...]
# A failed test runs again, up to OLMAR_TEST_TRIES times in all (default 3): on a crowded machine
# a wait can run out, while a fault fails every try. Its failed output stays in the log above the
# pass, and FLAKES_FILE gets one line for it: name, tries, the first line of its first failure.
# The whole output is kept beside FLAKES_FILE, in olmar-ctest.log.
# OLMAR_TEST_JOBS sets how many tests run at once. The exit status is ctest's.
# With no UTF-8 locale in effect the tests run under C.UTF-8: they type, name and compare text
# beyond ASCII (xdotool cannot type "ü" in the C locale).
# Last, the tests' own temporary files made during this run and still in the temporary folder
# are named (a test leaves nothing behind, also when it fails).
set -uo pipefail
flakes=$1
shift
log="$(dirname "$flakes")/olmar-ctest.log"
rm -f "$flakes"
mkdir -p "$(dirname "$flakes")"
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  echo "No UTF-8 locale set (LANG=${LANG:-}, LC_ALL=${LC_ALL:-}): the tests run under C.UTF-8"
  export LC_ALL=C.UTF-8
fi
started="$(dirname "$flakes")/olmar-ctest.started"
touch "$started"
# Most tests wait on sockets, children and time-outs rather than compute: more run at once than
# there are cores.
ctest --output-on-failure -j "${OLMAR_TEST_JOBS:-$(($(nproc) * 2 + 2))}" \
  --repeat "until-pass:${OLMAR_TEST_TRIES:-3}" "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}

# ctest prints a result line per try ("[i/n ]Test #k: <name> ....   Passed  0.1 sec", or
# "***Failed", "***Exception: ...", "***Timeout"), a failed try's output right below it.
awk '
  /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
    reading = 0
    rest = $0
    sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", rest)
    name = rest
    sub(/ .*$/, "", name)
    if (!(name in tries)) order[++count] = name
    tries[name]++
    if (rest ~ / Passed +[0-9.]+ sec$/) {
      passed[name] = tries[name]
    } else if (rest ~ /\*\*\*/ && !(name in status)) {
      s = rest
      sub(/^[^*]*\*\*\*/, "", s)
      sub(/ +[0-9.]+ sec$/, "", s)
      status[name] = s
      reading = 1
      current = name
    }
    next
  }
  /^    Start +[0-9]+: / { reading = 0; next }
  # A group of cases (sanitizer builds) names the case that failed.
  reading && /^\[  FAILED  \] [^ ]+ \(/ && !(current in failedcase) {
    c = $0
    sub(/^\[  FAILED  \] /, "", c)
    sub(/ .*$/, "", c)
    failedcase[current] = c
  }
  reading && !(current in line) && /(: Failure$|ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error:|Assertion .* failed|terminate called|Check failed)/ {
    l = $0
    sub(/^ +/, "", l)
    line[current] = substr(l, 1, 200)
  }
  END {
    for (i = 1; i <= count; i++) {
      n = order[i]
      if (!(n in status) || !(n in passed)) continue
      why = (n in line) ? line[n] : status[n]
      if ((n in failedcase) && failedcase[n] != n) why = failedcase[n] ": " why
      printf "%s: passed on try %d; first failure: %s\n", n, passed[n], why
    }
  }
' "$log" > "$flakes"

# The names the tests, their stand-ins, Qt, xvfb-run and the private session buses give their
# temporary files and folders.
temp=${TMPDIR:-/tmp}
left=$( {
  find "$temp" -mindepth 1 -maxdepth 1 -newer "$started" \( -name 'olmar-home-*' -o -name 'share-spool-*' \
    -o -name 'share-tls-*' -o -name 'album-spool-*' -o -name 'qipc_*' -o -name 'xvfb-run.*' \
    -o -name 'dbus-*' \) 2>/dev/null
  [ -d /dev/shm ] && find /dev/shm -mindepth 1 -maxdepth 1 -newer "$started" -name 'usagetally-*' 2>/dev/null
} | sort)
if [ -n "$left" ]; then
  echo "Left in the temporary folders by the tests: $(printf '%s\n' "$left" | wc -l)"
  printf '%s\n' "$left" | sed 's/^/  /'
else
  echo "Left in the temporary folders by the tests: none"
fi
exit "$rc"
