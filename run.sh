#!/usr/bin/env bash
# Installs what is missing, builds Ulvano (Release) and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh

# Without it only Android phones over USB wait; the script has said how to install it later.
scripts/install-udev-rule.sh || true
# Every option set, so a folder configured otherwise before (by hand) still builds the application.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVANO_BUILD_APP=ON -DULVANO_BUILD_TESTS=OFF \
  -DULVANO_BUILD_BENCH=OFF -DULVANO_SANITIZE=
cmake --build build-release --target ulvano
exec ./build-release/src/App/ulvano "$@"
