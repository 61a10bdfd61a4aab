#!/usr/bin/env bash
# The rule installer into a folder of the test's own: it installs the rule where none is,
# replaces an installed rule whose content differs (the broken one of earlier versions), and
# leaves the right one alone; for a user who is neither root nor has sudo it says once how to
# install the rule later and changes nothing.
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

# Neither root nor sudo: a PATH of the tools the script uses, without sudo, and (when the test runs
# as root) the unprivileged user nobody, over a rules folder that user cannot write.
tools="$scratch/bin"
mkdir -p "$tools"
for tool in env bash cmp dirname id install udevadm printf; do
  if found=$(command -v "$tool") && [[ $found == /* ]]; then ln -s "$found" "$tools/$tool"; fi
done
locked="$scratch/locked/etc/udev/rules.d"
mkdir -p "$locked"
chmod 755 "$scratch" "$scratch/locked" "$scratch/locked/etc" "$scratch/locked/etc/udev"
chmod 555 "$locked"
unprivileged=()
if [[ $(id -u) -eq 0 ]]; then
  unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  # The tree must be readable by that user; a private checkout is copied where it can read it.
  copy="$scratch/tree"
  mkdir -p "$copy/scripts/udev"
  cp "$tree/scripts/install-udev-rule.sh" "$copy/scripts/"
  cp "$rule" "$copy/scripts/udev/"
  chmod -R a+rX "$copy"
  tree="$copy"
fi
status=0
said=$("${unprivileged[@]}" env PATH="$tools" "$tree/scripts/install-udev-rule.sh" "$locked" 2>&1) || status=$?
[[ $status -eq 1 ]] || fail "without root or sudo the installer ended with $status: $said"
[[ ! -e "$locked/70-ulvano-android-accessory.rules" ]] || fail "a rule appeared without root or sudo"
[[ $(printf '%s\n' "$said" | wc -l) -eq 1 ]] || fail "without root or sudo it did not say it once: $said"
[[ $said == *"as root: $tree/scripts/install-udev-rule.sh $locked"* ]] ||
  fail "without root or sudo it did not give the command that installs the rule later: $said"
[[ $said != *"command not found"* ]] || fail "without root or sudo a missing command was run: $said"

echo "the rule is installed, replaced when it differs, and left alone when it is the same;" \
  "without root or sudo the installer says how to install it later"
