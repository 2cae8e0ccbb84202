#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it: ./run.sh [FILE]
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
ktv_install_missing "${KTV_PACKAGES[@]}"
ktv_configure "$KTV_ROOT/build" -DCMAKE_BUILD_TYPE=Release -DKTV_TESTS=OFF -DKTV_BENCH=OFF
cmake --build "$KTV_ROOT/build" -j "$KTV_JOBS"
program="$KTV_ROOT/build/bin/KestrovaTarnview"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
