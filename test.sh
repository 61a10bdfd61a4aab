#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh          the suite, then the concurrency tests again under ThreadSanitizer (what CI runs)
#   ./test.sh --tsan   the suite without the Qt application, under ThreadSanitizer
#   ./test.sh --asan   the suite without the Qt application, under AddressSanitizer and UBSan
#   ./test.sh --fuzz   every parser of outside bytes under libFuzzer (clang): six targets, each for
#                      its own share of time (FUZZ_SECONDS sets every target's share; all within
#                      10 minutes), each input checked for leaks
# Jobs for the build and ctest: ULVANO_JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else nproc.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
mode="${1:-plain}"
case "$mode" in
  plain|--tsan|--asan|--fuzz) ;;
  *) echo "usage: ./test.sh [--tsan|--asan|--fuzz]" >&2; exit 2 ;;
esac

# Build and test jobs: ULVANO_JOBS, else CMake's own CMAKE_BUILD_PARALLEL_LEVEL, else every core.
jobs="${ULVANO_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "ULVANO_JOBS / CMAKE_BUILD_PARALLEL_LEVEL must be a positive whole number, not '$jobs'" >&2; exit 2; }

scripts/setup.sh

if [[ "$mode" == "--fuzz" ]]; then
  scripts/setup.sh scripts/packages-fuzz.txt
  # The whole tree instrumented, so each target sees the coverage of the project's libraries it
  # links; the system's libraries (FFmpeg, libjpeg-turbo, libheif, libplist) are Debian's own,
  # built without coverage or sanitizers.
  CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULVANO_BUILD_APP=OFF \
    -DULVANO_BUILD_BENCH=OFF -DULVANO_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
  # target, seconds, longest input, runs per process (0: one process for the whole share). The
  # settings loader gets inputs long enough to nest hundreds of thousands of levels; the others
  # take what their peers send in one message. libFuzzer stops checking each input for leaks
  # once 1,000 inputs have ended with more allocations than frees ("disabled leak detection");
  # the device link's inputs leave memory with its worker threads about once in fifteen runs,
  # so that target runs in fresh processes of 4,000 runs each, every input checked.
  fuzzers=(
    "kvld_parser_fuzz 45 4096 0"
    "device_packet_fuzz 90 4096 4000"
    "plist_fuzz 90 8192 0"
    "adb_devices_fuzz 45 8192 0"
    "defaults_fuzz 90 1000000 0"
    "media_fuzz 120 65536 0"
  )
  targets=()
  for entry in "${fuzzers[@]}"; do targets+=("${entry%% *}"); done
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
  export ULVANO_LOG_LEVEL=off
  for entry in "${fuzzers[@]}"; do
    read -r target seconds max_len runs_per_process <<<"$entry"
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    seeds="tests/Fuzz/seeds/$target"
    [[ -d "$seeds" ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    if [[ "$target" == defaults_fuzz && ! -e "$corpus/deep.json" ]]; then
      # A start to mutate from: 300,000 nested arrays, the file that once crashed every start.
      { printf '{"deep": '; head -c 300000 /dev/zero | tr '\0' '['; printf '}'; } >"$corpus/deep.json"
    fi
    share="${FUZZ_SECONDS:-$seconds}"
    echo "== $target for $share s"
    log="build-fuzz/$target.log"
    : >"$log"
    started=$SECONDS processes=0 runs=0
    while ((processes == 0 || SECONDS - started < share)); do
      bound=()
      ((runs_per_process > 0)) && bound=(-runs="$runs_per_process")
      left=$((share - (SECONDS - started)))
      status=0
      "./build-fuzz/tests/Fuzz/$target" -max_total_time=$((left > 1 ? left : 1)) "${bound[@]}" -detect_leaks=1 \
        -max_len="$max_len" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "$corpus" >"$log.last" 2>&1 || status=$?
      cat "$log.last" >>"$log"
      processes=$((processes + 1))
      runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log.last" | tail -n1)))
      if ((status != 0)); then
        tail -n 60 "$log.last"
        echo "$target failed (exit $status); its whole output: $log" >&2
        exit 1
      fi
      if grep -q "disabled leak detection" "$log.last"; then
        echo "$target: libFuzzer disabled leak detection after every mutation, so later inputs went" \
          "unchecked; give it fewer runs per process (test.sh). Output: $log" >&2
        exit 1
      fi
    done
    echo "$target: $runs runs in $processes process(es) (libFuzzer's stat::number_of_executed_units)," \
      "every input checked for leaks, none found; $(find "$corpus" -type f | wc -l) inputs in $corpus"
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
