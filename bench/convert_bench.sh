#!/usr/bin/env bash
# Times the whole conversion of a 65,533-record KVACTFIL, kv2zv as one process
# from start to exit (answers on a pipe, output discarded), with hyperfine;
# then counts its system calls with strace when that is installed.
# Usage: bench/convert_bench.sh [RECORDS]   (default 65533)
# It builds what it runs in build-bench/ (RelWithDebInfo, no tests) and
# leaves build/ alone.
set -euo pipefail
cd "$(dirname "$0")/.."
records="${1:-65533}"
source scripts/packages.sh
install_missing "${PROGRAM_PACKAGES[@]}" hyperfine

# make_accounts is one of the benchmarks' programs; the tests are not needed
# here, and a build of its own keeps a developer's build/ as it was configured.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j4 --target kv2zv make_demo make_accounts isamtool >/dev/null
bin="$PWD/build-bench/bin"

work="$PWD/build-bench/convert_bench"
rm -rf "$work"
mkdir -p "$work/kestrova" "$work/zelvanter"
"$bin"/make_demo "$work/kestrova" "$work/zelvanter"
"$bin"/make_accounts "$work/kestrova" "$records"
printf '\r\rA: B:\n\r' >"$work/answers"
export KV_DRIVE_A="$work/kestrova" KV_DRIVE_B="$work/zelvanter"

hyperfine --warmup 2 --runs 10 --export-markdown "$work/result.md" \
  "$bin/kv2zv <$work/answers >/dev/null"
"$bin"/isamtool check "$work/zelvanter/" ZVACTFIL

if command -v strace >/dev/null; then
  strace -c -f -o "$work/strace.txt" "$bin"/kv2zv <"$work/answers" >/dev/null
  total=$(tail -1 "$work/strace.txt" | awk '{print $4}')
  echo "system calls: $total for $records records ($(awk -v t="$total" -v r="$records" 'BEGIN {printf "%.2f", t / r}') per record)"
  sort -k4 -n -r "$work/strace.txt" | head -8
fi
