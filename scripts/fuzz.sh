#!/usr/bin/env bash
# Builds the libFuzzer targets of the four readers (outline, restart file,
# options, PNG drawing) with clang++-14, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each on a scratch copy of its seed
# corpus under tests/fuzz/.
#
#   scripts/fuzz.sh                     20 seconds per target (what test.sh runs)
#   scripts/fuzz.sh -runs=10000000      ten million executions per target
#   scripts/fuzz.sh -max_total_time=600 any other libFuzzer limit
#
# A crash, leak, timeout (10 s on one input) or sanitizer report fails the
# script and leaves the input that caused it in $build/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:--max_total_time=20}
build=${QUORVANT_FUZZ_BUILD:-build-fuzz}  # another folder lets a long run go on beside test.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF -DQUORVANT_MPI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target svg_fuzz restart_fuzz options_fuzz png_fuzz

mkdir -p "$build/findings"
for reader in svg restart options png; do
  corpus=$build/corpus/$reader
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp tests/fuzz/$reader/* "$corpus"/
  echo "== $reader"
  status=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/${reader}_fuzz" "$limit" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="tests/fuzz/$reader.dict" -artifact_prefix="$build/findings/$reader-" "$corpus" \
    >"$build/$reader.log" 2>&1 || status=$?
  grep -E '^(==|INFO: Seed|#[0-9]+ +DONE|Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb|SUMMARY|Test unit written)' \
    "$build/$reader.log" || true
  [ "$status" -eq 0 ] || { echo "fuzzing $reader failed; see $build/$reader.log" >&2; exit 1; }
done
echo "fuzz: 4 passed, 0 failed"
