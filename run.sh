#!/usr/bin/env bash
# Installs what is missing, builds Ulvano (Release) and starts it.
# Jobs for the build: ULVANO_JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else nproc (as ./test.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

jobs="${ULVANO_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "ULVANO_JOBS / CMAKE_BUILD_PARALLEL_LEVEL must be a positive whole number, not '$jobs'" >&2; exit 2; }

# Capture, the window list and touches all go through the X server of the session: without one
# there is nothing to start Ulvano on, so say so before minutes of packages and building.
needs_x11() {
  echo "Ulvano needs an X11 session: $1. Start ./run.sh from a terminal of an X11 desktop session, or point DISPLAY at a running X server (DISPLAY=:0 ./run.sh)." >&2
  exit 1
}
[[ -n "${DISPLAY:-}" ]] || needs_x11 "DISPLAY, which names its X server, is not set"

scripts/setup.sh
# xdpyinfo (x11-utils) is one of the packages; it asks the server DISPLAY names for its facts.
timeout 30 xdpyinfo >/dev/null 2>&1 || needs_x11 "the X server DISPLAY names ($DISPLAY) does not answer"

# Without it only Android phones over USB wait; the script has said how to install it later.
scripts/install-udev-rule.sh || true
# Every option set, so a folder configured otherwise before (by hand) still builds the application.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVANO_BUILD_APP=ON -DULVANO_BUILD_TESTS=OFF \
  -DULVANO_BUILD_BENCH=OFF -DULVANO_SANITIZE=
cmake --build build-release --target ulvano -j "$jobs"
exec ./build-release/src/App/ulvano "$@"
