#!/usr/bin/env bash
# Installs the udev rule that lets the logged-in user open Android phones over USB (accessory
# switch and link) without root, or replaces an installed one whose content differs (an older,
# broken rule included), then has udev read its rules again. Does nothing when the rule installed
# is this one, or where there is no udev.
#   install-udev-rule.sh [rules-folder]   (default /etc/udev/rules.d)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_rule="$here/udev/70-ulvano-android-accessory.rules"
folder="${1:-/etc/udev/rules.d}"
[[ -d "$(dirname "$folder")" ]] || exit 0
rule="$folder/70-ulvano-android-accessory.rules"
cmp -s "$source_rule" "$rule" && exit 0

sudo=()
if [[ $(id -u) -ne 0 && ! ( -w "$folder" && ( ! -e "$rule" || -w "$rule" ) ) ]]; then sudo=(sudo); fi
echo "Installing the udev rule for Android phones over USB: $rule"
"${sudo[@]}" install -D -m 0644 "$source_rule" "$rule"
if command -v udevadm >/dev/null; then
  "${sudo[@]}" udevadm control --reload-rules || true
  "${sudo[@]}" udevadm trigger --subsystem-match=usb || true
fi
