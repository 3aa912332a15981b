#!/usr/bin/env bash
# Builds the programs, makes fresh demo data and starts kv2zv on it. The
# Kestrova sample stands for drive A: and the Zelvanter installation for
# drive B:, so the answers the pages suggest, "A:" and "B:", convert the
# sample. Installs what the build needs when it is missing (apt-get); the
# tests and their dependencies are left to scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${PROGRAM_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kv2zv kvins isamtool make_demo man_pages >/dev/null

demo="$PWD/build/demo"
rm -rf "$demo"
mkdir -p "$demo/kestrova" "$demo/zelvanter"
build/bin/make_demo "$demo/kestrova" "$demo/zelvanter"

export KV_DRIVE_A="$demo/kestrova"
export KV_DRIVE_B="$demo/zelvanter"
status=0
build/bin/kv2zv || status=$?
echo
echo "kv2zv ended with status $status. Drive A: is $KV_DRIVE_A, drive B: is $KV_DRIVE_B:"
ls -l "$demo/zelvanter"
exit "$status"
