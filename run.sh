#!/usr/bin/env bash
# Installs what is missing, builds Ulvano (Release) and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh

# Lets the logged-in user open Android phones over USB (accessory switch and link) without root.
rule=/etc/udev/rules.d/70-ulvano-android-accessory.rules
if [[ ! -f "$rule" && -d /etc/udev ]]; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" install -m 0644 scripts/udev/70-ulvano-android-accessory.rules "$rule"
  if command -v udevadm >/dev/null; then
    "${sudo[@]}" udevadm control --reload-rules || true
    "${sudo[@]}" udevadm trigger --subsystem-match=usb || true
  fi
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DULVANO_BUILD_TESTS=OFF -DULVANO_BUILD_BENCH=OFF
cmake --build build-release --target ulvano
exec ./build-release/src/App/ulvano "$@"
