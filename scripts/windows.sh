#!/usr/bin/env bash
# The Windows build: installs the cross compiler, wine and GoogleTest's
# sources when missing (Debian packages), builds kv2zv.exe, kvins.exe,
# isamtool.exe and make_demo.exe (64-bit, static) with their tests in
# build-win/, and runs the tests under wine: the engine, the records and the
# file layer, and the programs' files compared byte for byte with the Linux
# build's (which it builds in build-win/linux/ for that); then packs the zip
# build-win/kestrova-tools-*-win64.zip.
#
#   KV_WIN_JOBS   parallel jobs (default: the number of cores)
#   WINEPREFIX    wine's prefix (default: build-win/wineprefix, made at first start)
set -euo pipefail
cd "$(dirname "$0")/.."

# groff-base renders the manual pages as text for the zip.
packages=(cmake g++ make pkg-config libncurses-dev g++-mingw-w64-x86-64-posix wine wine64 googletest groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

jobs=${KV_WIN_JOBS:-$(nproc)}
start=$(date +%s)

# The Linux programs that the Windows ones are compared with.
cmake -S . -B build-win/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF > /dev/null
cmake --build build-win/linux -j"$jobs" --target kv2zv kvins isamtool make_demo

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON \
      -DKV_LINUX_BIN="$PWD/build-win/linux/bin" > /dev/null
cmake --build build-win -j"$jobs"

# One wineserver for the whole run, in a prefix of our own; no window.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-win/wineprefix}
export WINEDEBUG=-all
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # one may run already for this prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 300 wine cmd.exe /c exit > /dev/null 2>&1 || true  # the first start makes the prefix

# A test that fails under wine is run once more on its own, and said so: wine
# has been seen to stall a test that passes in well under its time limit in
# every other run (the same inputs every time). A test that fails twice fails
# the build.
if ! ctest --test-dir build-win -j"$jobs" --output-on-failure --timeout 600; then
  echo "Windows tests: running the failed ones once more, alone"
  ctest --test-dir build-win --rerun-failed --output-on-failure --timeout 600
  echo "Windows tests: the failed ones passed on their second run"
fi

# The zip of the programs and the manual pages as text.
(cd build-win && cpack -G ZIP > /dev/null)
echo "Zip: $(ls build-win/kestrova-tools-*-win64.zip)"
echo "Windows build and tests: $(($(date +%s) - start)) s"
