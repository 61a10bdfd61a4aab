#!/usr/bin/env bash
# The README's commands as a newcomer types them: every fenced `sh` block must work on its own,
# after any other, on a fresh clone. Configures each folder a block names (in folders of the
# test's own; nothing is built), twice over in the README's order with ./run.sh's configure
# step where the README says ./run.sh (a folder is configured again only with other options),
# and checks that:
#   - a folder keeps one set of options wherever it is configured (README and run.sh alike),
#     sets each of the project's options, and is none of the folders ./test.sh configures;
#   - a block builds, installs or runs only from a folder it configured itself;
#   - every target a block builds or runs exists in that folder;
#   - the example lines the README shows for the benches have the fields, in the order, that
#     the benches print.
#   readme-commands-test.sh <source-tree>
set -uo pipefail
tree="$1"
readme="$tree/README.md"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Commands of a file or of the README's sh blocks, one a line, continuations joined, each README
# block ended by a line "--".
joined() { sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$@"; }
readme_blocks() {
  awk '/^```sh$/ { inside = 1; next } /^```$/ && inside { inside = 0; print "--"; next } inside' "$readme" | joined
}

declare -A options_of   # folder -> the options it is configured with
declare -A target_list  # folder -> its targets (cmake --build <folder> --target help)
# The build type and the project's own top-level options: each configure line sets every one,
# so a folder configured otherwise before (by hand, or by an older line) comes out the same.
mapfile -t project_options < <(sed -nE 's/^(option|set)\((ULVANO_[A-Z_]+) .*/\2/p' "$tree/CMakeLists.txt")
project_options+=(CMAKE_BUILD_TYPE)
mapfile -t test_sh_folders < <(grep -oE '(-B|run_suite) build[a-z-]*' "$tree/test.sh" | awk '{ print $2 }' | sort -u)

# Configures <folder> with the options given, in the scratch copy of that folder.
configure() {
  local folder="$1"; shift
  local options
  options=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  if [[ -n "${options_of[$folder]+set}" ]]; then
    # The same options again change nothing: only a different set is configured once more.
    [[ "${options_of[$folder]}" == "$options" ]] && return
    fail "$folder is configured with two sets of options: ${options_of[$folder]}| and |$options"
  fi
  options_of[$folder]="$options"
  local option taken
  for option in "${project_options[@]}"; do
    if [[ " $* " != *" -D$option="* ]]; then fail "cmake -S . -B $folder leaves $option to the cache"; fi
  done
  for taken in "${test_sh_folders[@]}"; do
    if [[ "$folder" == "$taken" ]]; then fail "$folder is ./test.sh's own folder (configured there with other options)"; fi
  done
  if ! cmake -S "$tree" -B "$scratch/$folder" "$@" >"$scratch/configure.log" 2>&1; then
    fail "cmake -S . -B $folder $* does not configure:"
    tail -n 20 "$scratch/configure.log"
    return
  fi
  target_list[$folder]=$(cmake --build "$scratch/$folder" --target help 2>/dev/null | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
}

# Whether <folder> was configured in this block and holds <target>.
check_target() {
  local folder="$1" target="$2" command="$3"
  if [[ " $configured " != *" $folder "* ]]; then
    fail "\"$command\" uses $folder, which no command before it in its block configures"
  elif ! grep -qx "$target" <<<"${target_list[$folder]:-}"; then
    fail "\"$command\": $folder has no target $target"
  fi
}

run_command() {
  local command="$1"
  command="${command%%[[:space:]]#*}"                              # a note after the command
  command=$(sed -E 's/^([A-Z_]+=[^ ]* )+//; s/[[:space:]]+$//' <<<"$command")  # VAR=value before it
  local -a words
  read -ra words <<<"$command"
  ((${#words[@]})) || return 0
  case "$command" in
    "./run.sh"*)
      local line
      while IFS= read -r line; do
        if [[ "$line" == cmake* ]]; then run_command "$line"; fi
      done < <(joined "$tree/run.sh")
      ;;
    "./test.sh"* | "scripts/setup.sh"* | "Xvfb "*) ;;  # the suite itself, packages, an X server
    "cmake -S . -B "*)
      local folder="${words[4]}"
      configure "$folder" "${words[@]:5}"
      configured+=" $folder"
      ;;
    "cmake --build "*)
      local folder="${words[2]}" target=""
      [[ "${words[3]:-}" == --target ]] && target="${words[4]}"
      [[ -n "$target" ]] || { fail "\"$command\" builds everything: name the target"; return; }
      check_target "$folder" "$target" "$command"
      ;;
    "cmake --install "*)
      local folder="${words[2]}"
      if [[ " $configured " != *" $folder "* ]]; then
        fail "\"$command\" uses $folder, which no command before it in its block configures"
      elif ! grep -q '^ULVANO_BUILD_APP:BOOL=ON$' "$scratch/$folder/CMakeCache.txt"; then
        fail "\"$command\": $folder does not build the application"
      fi
      ;;
    cmake*) fail "a cmake command this test does not know: $command" ;;
    build*/*)
      local program="${words[0]}"
      check_target "${program%%/*}" "$(basename "$program")" "$command"
      ;;
    *) ;;
  esac
}

mapfile -t commands < <(readme_blocks)
for pass in 1 2; do
  configured=""
  for command in "${commands[@]}"; do
    if [[ "$command" == "--" ]]; then configured=""; else run_command "$command"; fi
  done
done

# Example lines: the fields the README shows are those the bench prints, in its order.
while IFS= read -r example; do
  prefix="${example%% *}"
  first_field=$(awk '{ split($2, pair, "="); print pair[1] }' <<<"$example")
  source=$(grep -rl --include='*.cpp' "\"$prefix $first_field=" "$tree/bench" | head -n1)
  if [[ -z "$source" ]]; then
    fail "no bench prints the README's $prefix lines"
    continue
  fi
  printed=$(awk -v start="\"$prefix $first_field=" 'index($0, start) { on = 1 } on { print } on && /",[[:space:]]*$/ { exit }' "$source" |
    grep -oE '[a-z0-9_]+=%' | sed 's/=%$//' | tr '\n' ' ')
  shown=$(grep -oE '[a-z0-9_]+=' <<<"$example" | sed 's/=$//' | tr '\n' ' ')
  [[ "$printed" == "$shown" ]] || fail "README's $prefix line shows: $shown
  ${source#"$tree/"} prints:     $printed"
done < <(grep -E '^(STREAM|PREVIEW|ENCODER) [a-z_]+=' "$readme")

((failures == 0)) || exit 1
echo "every command of the README works in its block, in any order; its example lines are the benches' own"
