#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds them with files from the fixture writer,
# and runs each for SECONDS seconds (default 60). Fails on any finding; the
# input that caused it is left in build-fuzz/findings/.
#   bash scripts/fuzz.sh [SECONDS]
source "$(dirname "$0")/lib.sh"
build=${QEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

bash "$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=$sanitize -fsanitize=fuzzer-no-link" "-DCMAKE_C_FLAGS=$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_index fuzz_secfile fuzz_pagefile fuzz_recpeek fuzz_seeds

rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/findings"
"$build/fuzz/fuzz_seeds" "$build/corpus"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in index secfile pagefile recpeek; do
  mkdir -p "$build/corpus/$target-work"
  log=$build/findings/$target.log
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
       "$build/corpus/$target-work" "$build/corpus/$target" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz_$target: finding, see $build/findings" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: $runs executions in ${seconds}s, no finding"
done
