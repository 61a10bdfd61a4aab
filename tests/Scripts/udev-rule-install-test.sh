#!/usr/bin/env bash
# The rule installer into a folder of the test's own: it installs the rule where none is,
# replaces an installed rule whose content differs (the broken one of earlier versions), and
# leaves the right one alone.
#   udev-rule-install-test.sh <source-tree>
set -euo pipefail
tree="$1"
rule="$tree/scripts/udev/70-ulvano-android-accessory.rules"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/etc/udev/rules.d"
mkdir -p "$folder"
installed="$folder/70-ulvano-android-accessory.rules"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tree/scripts/install-udev-rule.sh" "$folder" >/dev/null
cmp -s "$rule" "$installed" || fail "no rule installed into an empty folder"

# An earlier rule, a note after each vendor line.
printf '%s\n' 'ATTR{idVendor}=="04e8", TAG+="uaccess"  # Samsung' >"$installed"
"$tree/scripts/install-udev-rule.sh" "$folder" >/dev/null
cmp -s "$rule" "$installed" || fail "an installed rule that differs was kept"

touch -d '2001-01-01' "$installed"
output=$("$tree/scripts/install-udev-rule.sh" "$folder")
[[ -z "$output" && $(stat -c %Y "$installed") == $(date -d '2001-01-01' +%s) ]] ||
  fail "the rule already installed was written again: $output"
echo "the rule is installed, replaced when it differs, and left alone when it is the same"
