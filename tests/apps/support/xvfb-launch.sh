#!/bin/sh
# Runs a test process on a virtual display of its own. Parallel starts look for a free display
# from a random number on, so two of them seldom race for the same one.
exec xvfb-run -a -n "$(( $(od -An -N2 -tu2 /dev/urandom) % 4000 + 100 ))" \
  -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
