#!/usr/bin/env bash
# Builds kv2zv, makes fresh demo data and starts kv2zv on it. The Kestrova
# sample stands for drive A: and the Zelvanter installation for drive B:, so
# the answers the pages suggest, "A:" and "B:", convert the sample.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kv2zv make_demo >/dev/null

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
