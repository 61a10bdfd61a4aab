#!/usr/bin/env bash
# Checks that udev takes every line of a rules file: one comma-separated list of
# KEY[{attribute}]<operator>"value" pairs per line, comments only at the start of a line (udev
# drops a whole line with a note after its rule: "Invalid key/value pair, ignoring"), known keys,
# an attribute where the key needs one, and a LABEL for every GOTO. Where udevadm has `verify`
# (systemd 254 and later) it checks the file as well.
#   udev-rule-check.sh <file>           checks the file
#   udev-rule-check.sh --self-test      also shows that broken lines are caught
set -uo pipefail

keys=" ACTION DEVPATH KERNEL KERNELS NAME SYMLINK SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS ATTR ATTRS SYSCTL ENV "
keys+="CONST TAG TAGS TEST PROGRAM RESULT IMPORT OPTIONS OWNER GROUP MODE SECLABEL RUN LABEL GOTO "
needs_attribute=" ATTR ATTRS SYSCTL ENV CONST SECLABEL "

# Prints one line per fault ("file:line: why"); returns 1 when there is any.
check_syntax() {
  local file="$1" number=0 faults=0 line key attribute operator
  local -a gotos=() labels=()
  local pair='^([A-Z]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"(([^"\\]|\\.)*)"(.*)$'
  while IFS= read -r line || [[ -n "$line" ]]; do
    number=$((number + 1))
    # A line ending in a backslash goes on on the next one.
    while [[ "$line" == *\\ ]] && IFS= read -r next; do
      number=$((number + 1))
      line="${line%\\}$next"
    done
    line="${line#"${line%%[![:space:]]*}"}"
    [[ -z "$line" || "$line" == \#* ]] && continue
    local rest="$line" pairs=0
    while true; do
      rest="${rest#"${rest%%[![:space:],]*}"}"
      [[ -z "$rest" ]] && break
      if [[ ! "$rest" =~ $pair ]]; then
        echo "$file:$number: not a key/value pair: $rest"
        faults=$((faults + 1))
        break
      fi
      key="${BASH_REMATCH[1]}" attribute="${BASH_REMATCH[3]}" operator="${BASH_REMATCH[4]}"
      local value="${BASH_REMATCH[5]}" after="${BASH_REMATCH[7]}"
      pairs=$((pairs + 1))
      if [[ "$keys" != *" $key "* ]]; then
        echo "$file:$number: unknown key $key"
        faults=$((faults + 1))
      elif [[ "$needs_attribute" == *" $key "* && -z "$attribute" ]]; then
        echo "$file:$number: $key needs {attribute}"
        faults=$((faults + 1))
      fi
      [[ "$key" == GOTO ]] && gotos+=("$value")
      [[ "$key" == LABEL ]] && labels+=("$value")
      : "$operator"
      if [[ -n "$after" && ! "$after" =~ ^[[:space:],] ]]; then
        echo "$file:$number: no separator after $key: $after"
        faults=$((faults + 1))
        break
      fi
      rest="$after"
    done
  done <"$file"
  local goto
  for goto in "${gotos[@]}"; do
    if [[ " ${labels[*]} " != *" $goto "* ]]; then
      echo "$file: GOTO=\"$goto\" has no LABEL"
      faults=$((faults + 1))
    fi
  done
  ((faults == 0))
}

check_file() {
  local file="$1"
  check_syntax "$file" || return 1
  if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    local style=()
    udevadm verify --help 2>&1 | grep -q -- --no-style && style=(--no-style)
    udevadm verify "${style[@]}" "$file" || return 1
  fi
}

if [[ "${1:-}" == --self-test ]]; then
  shift
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # Lines udev ignores, each of which the check must catch.
  broken=(
    'ATTR{idVendor}=="04e8", TAG+="uaccess"  # Samsung'
    'ATTR{idVendor}=="04e8" TAG+="uaccess"x'
    'ATTR{idVendor}=="04e8", TAG+="uaccess'
    'ATTR=="04e8", TAG+="uaccess"'
    'VENDOR=="04e8", TAG+="uaccess"'
    'ATTR{idVendor}~"04e8"'
    'ATTR{idVendor}=="04e8", GOTO="nowhere"'
  )
  for line in "${broken[@]}"; do
    printf '%s\n' "$line" >"$scratch/broken.rules"
    if check_syntax "$scratch/broken.rules" >/dev/null; then
      echo "the check let through: $line"
      exit 1
    fi
  done
fi

check_file "$1" || exit 1
echo "$1: every line is a rule udev takes"
