#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh [--sanitize=address|thread] [ctest arguments ...]
# A sanitizer build goes to its own folder (build-asan, build-tsan).
set -euo pipefail
cd "$(dirname "$0")"
. ./deps.sh
case "${1:-}" in
  --sanitize=address)
    shift
    export OLMAR_SANITIZE=address OLMAR_BUILD_DIR="${OLMAR_BUILD_DIR:-build-asan}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    ;;
  --sanitize=thread)
    shift
    export OLMAR_SANITIZE=thread OLMAR_BUILD_DIR="${OLMAR_BUILD_DIR:-build-tsan}"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
    ;;
  --sanitize=*)
    echo "unknown sanitizer: $1 (address or thread)" >&2
    exit 2
    ;;
esac
olmar_install $OLMAR_BUILD_PACKAGES $OLMAR_TEST_PACKAGES
# nginx and tinyproxy are started by the tests themselves; keep the packaged services out of the way.
if command -v systemctl >/dev/null 2>&1; then systemctl stop nginx tinyproxy proftpd 2>/dev/null || true; fi
OLMAR_BUILD_TESTS=ON olmar_build  # tests and benchmarks are configured only here
cd "${OLMAR_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
