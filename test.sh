#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. ./deps.sh
olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_TEST_PACKAGES
# nginx and tinyproxy are started by the tests themselves; keep the packaged services out of the way.
if command -v systemctl >/dev/null 2>&1; then systemctl stop nginx tinyproxy proftpd 2>/dev/null || true; fi
olmar_build
cd "${OLMAR_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
