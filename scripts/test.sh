#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the project three times
# (plain; with AddressSanitizer and UndefinedBehaviorSanitizer; the libFuzzer
# targets with clang) and runs every test; then the Windows build and its
# tests under wine (scripts/windows.sh), unless KV_SKIP_WINDOWS=1.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libvterm-dev libncurses-dev hyperfine clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON
cmake --build build-san -j"$jobs"
# The fuzz targets need clang's libFuzzer; each runs briefly from its seed corpus.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKV_FUZZ=ON
cmake --build build-fuzz -j"$jobs"

KV_FUZZ_SECONDS=${KV_FUZZ_SECONDS:-10} ctest --test-dir build-fuzz -j"$jobs" --output-on-failure
ctest --test-dir build -j"$jobs" --output-on-failure
ctest --test-dir build-san -j"$jobs" --output-on-failure

if [ "${KV_SKIP_WINDOWS:-0}" != 1 ]; then
  KV_WIN_JOBS=$jobs bash scripts/windows.sh
fi
