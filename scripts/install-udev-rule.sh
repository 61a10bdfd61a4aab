#!/usr/bin/env bash
# Installs the udev rule that lets the logged-in user open Android phones over USB (accessory
# switch and link) without root, or replaces an installed one whose content differs (an older,
# broken rule included), then has udev read its rules again. Does nothing when the rule installed
# is this one, or where there is no udev. Without root and without sudo (or when sudo refuses) it
# says so once, with the command that installs the rule later, and exits 1 having changed nothing.
#   install-udev-rule.sh [rules-folder]   (default /etc/udev/rules.d)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_rule="$here/udev/70-ulvano-android-accessory.rules"
folder="${1:-/etc/udev/rules.d}"
[[ -d "$(dirname "$folder")" ]] || exit 0
rule="$folder/70-ulvano-android-accessory.rules"
cmp -s "$source_rule" "$rule" && exit 0

later() {
  local command="$here/install-udev-rule.sh"
  [[ $# -lt 2 ]] || command+=" $(printf '%q' "$folder")"
  echo "The udev rule for Android phones over USB is not installed ($1); Android phones over USB" \
    "(accessory mode) will not connect until it is. To install it later, as root: $command" >&2
  exit 1
}

sudo=()
if [[ $(id -u) -ne 0 && ! ( -w "$folder" && ( ! -e "$rule" || -w "$rule" ) ) ]]; then
  command -v sudo >/dev/null || later "neither root nor sudo" ${1+"$1"}
  sudo=(sudo)
fi
echo "Installing the udev rule for Android phones over USB: $rule"
"${sudo[@]}" install -D -m 0644 "$source_rule" "$rule" 2>/dev/null || later "$rule cannot be written" ${1+"$1"}
if command -v udevadm >/dev/null; then
  "${sudo[@]}" udevadm control --reload-rules || true
  "${sudo[@]}" udevadm trigger --subsystem-match=usb || true
fi
