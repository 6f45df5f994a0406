#!/usr/bin/env bash
# Installs what is missing, builds the program twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in
# both builds; then the fuzz targets' seed corpus under libFuzzer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc)"
for preset in default asan; do
  dir=build
  [[ $preset == asan ]] && dir=build-asan
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== tests in $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done

# Where clang is installed, the fuzz targets are built with libFuzzer too
# and replay their seed corpus (a longer run: scripts/fuzz.sh).
if command -v clang++ >/dev/null; then
  cmake --preset fuzz >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzz_config fuzz_names fuzz_ansi
  echo "== fuzz corpus replay in build-fuzz (libFuzzer)"
  ctest --test-dir build-fuzz --output-on-failure -L fuzz --timeout 300
fi
