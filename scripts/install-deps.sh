#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (with apt-get
# when run as root; otherwise it names the missing ones and fails).
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libfaketime
          tmux screen strace util-linux zlib1g-dev libpng-dev console-setup-linux
          dpkg-dev groff-base file clang lintian bash-completion debootstrap python3
          python3-pyte)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0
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
