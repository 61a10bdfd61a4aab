#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh          the suite, then the concurrency tests again under ThreadSanitizer (what CI runs)
#   ./test.sh --tsan   the suite without the Qt application, under ThreadSanitizer
#   ./test.sh --asan   the suite without the Qt application, under AddressSanitizer and UBSan
#   ./test.sh --fuzz   every parser of outside bytes under libFuzzer (clang), each for a bounded
#                      time (FUZZ_SECONDS overrides each target's share; all within 10 minutes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
mode="${1:-plain}"
case "$mode" in
  plain|--tsan|--asan|--fuzz) ;;
  *) echo "usage: ./test.sh [--tsan|--asan|--fuzz]" >&2; exit 2 ;;
esac

scripts/setup.sh
jobs=$(nproc)

if [[ "$mode" == "--fuzz" ]]; then
  scripts/setup.sh scripts/packages-fuzz.txt
  # The whole tree instrumented, so each target sees the coverage of the libraries it links.
  CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANO_BUILD_APP=OFF \
    -DULVANO_BUILD_BENCH=OFF -DULVANO_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
  # target, seconds, longest input. The settings loader gets inputs long enough to nest
  # hundreds of thousands of levels; the others take what their peers send in one message.
  fuzzers=(
    "kvld_parser_fuzz 45 4096"
    "device_packet_fuzz 90 4096"
    "plist_fuzz 90 8192"
    "adb_devices_fuzz 45 8192"
    "defaults_fuzz 90 1000000"
    "media_fuzz 120 65536"
  )
  targets=()
  for entry in "${fuzzers[@]}"; do targets+=("${entry%% *}"); done
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
  export ULVANO_LOG_LEVEL=off
  for entry in "${fuzzers[@]}"; do
    read -r target seconds max_len <<<"$entry"
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    seeds="tests/Fuzz/seeds/$target"
    [[ -d "$seeds" ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    if [[ "$target" == defaults_fuzz && ! -e "$corpus/deep.json" ]]; then
      # A start to mutate from: 300,000 nested arrays, the file that once crashed every start.
      { printf '{"deep": '; head -c 300000 /dev/zero | tr '\0' '['; printf '}'; } >"$corpus/deep.json"
    fi
    echo "== $target for ${FUZZ_SECONDS:-$seconds} s"
    "./build-fuzz/tests/Fuzz/$target" -max_total_time="${FUZZ_SECONDS:-$seconds}" -max_len="$max_len" \
      -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "$corpus"
  done
  exit 0
fi

# An X server of our own for the tests labelled x11; stopped by its pid whatever happens.
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "${display_file:-}"
}
trap cleanup EXIT
display_file=$(mktemp)
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR 9>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
[[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
echo "Xvfb on $DISPLAY (pid $xvfb_pid)"

run_suite() {  # build-dir, cmake options..., then -- ctest options
  local dir="$1"; shift
  local cmake_args=() ctest_args=()
  while (($#)) && [[ "$1" != "--" ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}"
  if ((${#ctest_args[@]})); then
    # Only the test executables the selection runs (a test is named after its target).
    mapfile -t targets < <(ctest --test-dir "$dir" -N "${ctest_args[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

case "$mode" in
  plain)
    run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    echo "== QML lint: every screen, a warning fails"
    cmake --build build --target all_qmllint
    echo "== Concurrency tests under ThreadSanitizer"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANO_SANITIZE=thread -DULVANO_BUILD_APP=OFF \
      -DULVANO_BUILD_BENCH=OFF -- -L concurrency
    ;;
  --tsan)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANO_SANITIZE=thread -DULVANO_BUILD_APP=OFF \
      -DULVANO_BUILD_BENCH=OFF
    ;;
  --asan)
    export ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
    run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANO_SANITIZE=address -DULVANO_BUILD_APP=OFF \
      -DULVANO_BUILD_BENCH=OFF
    ;;
esac
