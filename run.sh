#!/usr/bin/env bash
# Installs what is missing, builds, and runs the stand-in host with the plug-ins.
set -euo pipefail
cd "$(dirname "$0")"
. ./deps.sh
olmar_install $OLMAR_BUILD_PACKAGES
olmar_build
exec ./build/bin/weavehost "$@"
