#!/usr/bin/env bash
# ./run.sh as a newcomer runs it, in a copy of the script with stand-ins for the package
# installer, the udev rule, cmake and the built program (each notes what it was asked):
#   - it builds with ULVANO_JOBS jobs, else CMAKE_BUILD_PARALLEL_LEVEL's, else one per core, and
#     refuses a count that is not a positive whole number;
#   - with no X server to start on (DISPLAY unset, or naming a server that does not answer, as
#     the real xdpyinfo finds), it says that Ulvano needs an X11 session and that DISPLAY names
#     it, and ends with 1 before building or starting anything.
#   run-script-test.sh <source-tree>
set -uo pipefail
tree="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

copy="$scratch/tree"
mkdir -p "$copy/scripts" "$scratch/bin" "$scratch/answering"
cp "$tree/run.sh" "$copy/run.sh"
log="$scratch/log"
for script in setup.sh install-udev-rule.sh; do
  printf '#!/usr/bin/env bash\necho "%s" >>"%s"\n' "$script" "$log" >"$copy/scripts/$script"
done
# cmake notes its arguments; building leaves a program that notes it was started.
cat >"$scratch/bin/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"
if [[ "\$1" == --build ]]; then
  mkdir -p "\$2/src/App"
  printf '#!/usr/bin/env bash\\necho "started \$*" >>"$log"\\n' >"\$2/src/App/ulvano"
  chmod +x "\$2/src/App/ulvano"
fi
STUB
# An X server that answers, for the cases about jobs.
printf '#!/usr/bin/env bash\nexit 0\n' >"$scratch/answering/xdpyinfo"
chmod +x "$scratch/bin/cmake" "$scratch/answering/xdpyinfo" "$copy/scripts/"*.sh

# run <expected exit> <extra PATH folder> <VAR=value...>: runs the copy with only those variables
# of the ones it reads, and its arguments "one two".
run() {
  local expected="$1" extra="$2"
  shift 2
  rm -rf "$log" "$copy/build-release"
  env -u ULVANO_JOBS -u CMAKE_BUILD_PARALLEL_LEVEL -u DISPLAY -u WAYLAND_DISPLAY \
    PATH="$extra$scratch/bin:$PATH" "$@" "$copy/run.sh" one two >"$scratch/out" 2>&1
  local status=$?
  said=$(cat "$scratch/out")
  noted=$(cat "$log" 2>/dev/null)
  [[ $status == "$expected" ]] || fail "with $*: ended with $status, not $expected: $said"
}

for case in "3|ULVANO_JOBS=3 CMAKE_BUILD_PARALLEL_LEVEL=5" "2|CMAKE_BUILD_PARALLEL_LEVEL=2" "$(nproc)|"; do
  jobs="${case%%|*}"
  read -ra variables <<<"${case#*|}"
  run 0 "$scratch/answering:" DISPLAY=:5 "${variables[@]}"
  grep -qx -- "cmake --build build-release --target ulvano -j $jobs" <<<"$noted" ||
    fail "with ${variables[*]:-neither variable}: not built with $jobs jobs: $noted"
  grep -qx "started one two" <<<"$noted" || fail "with ${variables[*]:-neither variable}: Ulvano was not started with the arguments given"
done

run 2 "$scratch/answering:" DISPLAY=:5 ULVANO_JOBS=0
[[ -z "$noted" && "$said" == *"positive whole number"* ]] || fail "ULVANO_JOBS=0 was taken: $said | $noted"

needs="Ulvano needs an X11 session"
run 1 "" WAYLAND_DISPLAY=wayland-0
[[ "$said" == *"$needs"* && "$said" == *DISPLAY* ]] || fail "with DISPLAY unset it said: $said"
[[ -z "$noted" ]] || fail "with DISPLAY unset it went on: $noted"

if command -v xdpyinfo >/dev/null; then
  # A display number no X server of this machine has.
  number=1700
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  run 1 "" DISPLAY=:$number
  [[ "$said" == *"$needs"* && "$said" == *":$number"* ]] || fail "with DISPLAY=:$number, which does not answer, it said: $said"
  if grep -q -e "^cmake" -e "^started" <<<"$noted"; then fail "with DISPLAY=:$number it went on: $noted"; fi
else
  echo "no xdpyinfo here: the display that does not answer is not tried"
fi

((failures == 0)) || exit 1
echo "run.sh: jobs and the X11 session checked"
