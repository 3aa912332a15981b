#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the project four times
# (plain; with AddressSanitizer and UndefinedBehaviorSanitizer; the libFuzzer
# targets with clang; the programs alone with clang, which must start
# without the C++ runtime there too) and runs every test, the plain build's once more under
# a TMPDIR of 100 characters; checks that the Debian package
# builds reproducibly and passes lintian (scripts/reproducible.sh); then the Windows build and its
# tests under wine (scripts/windows.sh), unless KV_SKIP_WINDOWS=1.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_missing "${PROGRAM_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

jobs=$(nproc)
# Every option is given, so that a build/ the demo configured without tests
# gets them back; warnings are errors in our own builds.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON -DKV_WERROR=ON
cmake --build build -j"$jobs"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_WERROR=ON
cmake --build build-san -j"$jobs"
# The fuzz targets need clang's libFuzzer; each runs briefly from its seed corpus.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_WERROR=ON
cmake --build build-fuzz -j"$jobs"
# clang builds the programs as a user's build would, and they must load no
# C++ runtime there either (clang adds landing pads where g++ does not).
CC=clang-14 CXX=clang++-14 cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=OFF -DKV_WERROR=ON
cmake --build build-clang -j"$jobs" --target kv2zv kvins isamtool
sh tests/package/start_libraries.sh build-clang/bin

KV_FUZZ_SECONDS=${KV_FUZZ_SECONDS:-10} ctest --test-dir build-fuzz -j"$jobs" --output-on-failure
ctest --test-dir build -j"$jobs" --output-on-failure
ctest --test-dir build-san -j"$jobs" --output-on-failure
# Once more under a TMPDIR of 100 characters (pam_tmpdir and the like give
# deep ones): the tests make their directory texts short whatever it is.
long_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kv-tmp.XXXXXX")
chmod 755 "$long_tmp"  # the tests that run kv2zv as another user get in too
deep=$long_tmp/$(printf '%0*d' $((99 - ${#long_tmp})) 0)
mkdir -p "$deep"
TMPDIR=$deep ctest --test-dir build -j"$jobs" --output-on-failure
rm -rf "$long_tmp"

# The Debian package: two builds of this commit from two directories give the
# same .deb, and lintian finds no error or warning in it.
KV_BUILD_JOBS=$jobs bash scripts/reproducible.sh

if [ "${KV_SKIP_WINDOWS:-0}" != 1 ]; then
  KV_WIN_JOBS=$jobs bash scripts/windows.sh
fi
