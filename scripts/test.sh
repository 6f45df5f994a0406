#!/usr/bin/env bash
# Installs what is missing, builds the program twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in
# both builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libfaketime
          tmux strace util-linux zlib1g-dev libpng-dev console-setup-linux
          dpkg-dev groff-base file clang)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs="$(nproc)"
for variant in build build-asan; do
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORLAVEN_WERROR=ON -DBUILD_TESTING=ON)
  [[ $variant == build-asan ]] && flags+=(-DMORLAVEN_SANITIZE=ON)
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j"$jobs"
  echo "== tests in $variant"
  ctest --test-dir "$variant" --output-on-failure -j"$jobs" --timeout 300
done

# Where clang is installed, the fuzz targets are built with libFuzzer too
# and replay their seed corpus (a longer run: scripts/fuzz.sh).
if command -v clang++ >/dev/null; then
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORLAVEN_FUZZ=ON -DBUILD_TESTING=ON \
    >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzz_config fuzz_names
  echo "== fuzz corpus replay in build-fuzz (libFuzzer)"
  ctest --test-dir build-fuzz --output-on-failure -L fuzz --timeout 300
fi
