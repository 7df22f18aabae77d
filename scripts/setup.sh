#!/usr/bin/env bash
# Installs what quorvant needs to build and test on Debian 12, where it is missing.
set -euo pipefail
packages=(cmake g++ make libpng-dev libdeflate-dev zlib1g-dev potrace libgtest-dev libbenchmark-dev python3
  pkg-config libcairo2-dev fonts-dejavu-core openmpi-bin libopenmpi-dev clang-14 libfuzzer-14-dev libclang-rt-14-dev
  libeigen3-dev groff-base libgif-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
