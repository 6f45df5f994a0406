#!/usr/bin/env bash
# Fuzzes the configuration reader, the name rules and the ANSI interpretation
# of day files with libFuzzer (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) for SECONDS each (default
# 600), with WORKERS processes each (default 2). The committed seed corpus
# in tests/fuzz/corpus is copied to build-fuzz/corpus first and stays as it
# is; what the run finds goes to build-fuzz/corpus and build-fuzz/findings.
#
#   scripts/fuzz.sh [SECONDS] [WORKERS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-600}"
workers="${2:-2}"
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed: apt-get install clang" >&2
  exit 1
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORLAVEN_FUZZ=ON -DBUILD_TESTING=ON \
  >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_config fuzz_names fuzz_ansi
mkdir -p build-fuzz/findings build-fuzz/test-tmp
export MORLAVEN_TEST_TMP="$root/build-fuzz/test-tmp"
for area in config names ansi; do
  corpus="build-fuzz/corpus/$area"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$area"/* "$corpus"/
  echo "== fuzz_$area: $seconds s with $workers workers"
  build-fuzz/tests/fuzz/fuzz_"$area" -fork="$workers" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$area-" "$corpus" \
    2>&1 | tee "build-fuzz/fuzz_$area.log" | grep -E "^#|INFO: fuzzed|DONE|ERROR|SUMMARY" | tail -3
done
ls build-fuzz/findings
