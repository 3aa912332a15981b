#!/usr/bin/env bash
# kv2zv against embedded stores doing the same work: open an old store of N
# account records, walk it in key order, convert each record, insert it with
# both keys into a new store, commit, exit. Every program runs as a whole
# process, the programs taking turns round by round, so that a busy machine
# slows them alike. Also the floor: one write of the bytes kv2zv makes, a
# flush to the disk, one read back. Prints the medians, the ratios to kv2zv,
# and kv2zv's system calls per record (strace -f -c) and peak memory
# (/usr/bin/time -v).
# Usage: bench/compare.sh [ROUNDS] [N...]   (default 11 rounds; 5000 20000 65533)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-11}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(5000 20000 65533)

source scripts/packages.sh
install_missing "${PROGRAM_PACKAGES[@]}" liblmdb-dev libsqlite3-dev strace time

# The benchmarks' programs are built whatever an earlier configure of build/
# chose; the tests are not needed here (scripts/test.sh configures them back in).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
cmake --build build -j4 --target kv2zv make_demo make_accounts isamtool peer_lmdb peer_sqlite write_floor >/dev/null
bin="$PWD/build/bin"
work="$PWD/build/compare"
rm -rf "$work"

# Wall time of one run of "$@" in milliseconds, its output discarded.
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000}'; }

echo "| N | kv2zv | LMDB, MDB_NOSYNC | LMDB, synced | SQLite (WAL, synchronous=OFF) | write + fsync + read | kv2zv / LMDB NOSYNC | kv2zv / floor | kv2zv system calls per record | kv2zv peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in "${sizes[@]}"; do
  d="$work/$n"
  mkdir -p "$d/kestrova" "$d/zelvanter" "$d/peers"
  "$bin/make_demo" "$d/kestrova" "$d/zelvanter" >/dev/null
  "$bin/make_accounts" "$d/kestrova" "$n"
  "$bin/peer_lmdb" make "$d/peers" "$n"
  "$bin/peer_sqlite" make "$d/peers" "$n"
  printf '\r\rA: B:\n\r' >"$d/answers"
  export KV_DRIVE_A="$d/kestrova" KV_DRIVE_B="$d/zelvanter"
  kv2zv() { "$bin/kv2zv" <"$d/answers"; }
  kv2zv >/dev/null
  "$bin/isamtool" check "$d/zelvanter/" ZVACTFIL >/dev/null || { echo "kv2zv made an unsound ZVACTFIL" >&2; exit 1; }
  bytes=$(cat "$d/zelvanter/ZVACTFIL.IXP" "$d/zelvanter/ZVACTFIL.IX1" "$d/zelvanter/ZVACTFIL.DAT" | wc -c)
  names=(kv2zv lmdb lmdb_sync sqlite floor)
  for name in "${names[@]}"; do : >"$d/$name.ms"; done
  for ((r = 0; r <= rounds; r++)); do  # round 0 warms the caches and is not counted
    for name in "${names[@]}"; do
      case $name in
        kv2zv) t=$(ms kv2zv) ;;
        lmdb) t=$(ms "$bin/peer_lmdb" convert "$d/peers") ;;
        lmdb_sync) t=$(ms "$bin/peer_lmdb" convert "$d/peers" sync) ;;
        sqlite) t=$(ms "$bin/peer_sqlite" convert "$d/peers") ;;
        floor) t=$(ms "$bin/write_floor" "$d/peers/floor.bin" "$bytes") ;;
      esac
      [ "$r" -gt 0 ] && echo "$t" >>"$d/$name.ms"
    done
  done
  declare -A med
  for name in "${names[@]}"; do med[$name]=$(median <"$d/$name.ms"); done
  calls="-"
  if command -v strace >/dev/null; then
    strace -f -c -o "$d/strace.txt" "$bin/kv2zv" <"$d/answers" >/dev/null
    calls=$(awk '$NF == "total" {print $(NF - 2)}' "$d/strace.txt")
    calls=$(awk -v c="$calls" -v n="$n" 'BEGIN {printf "%.3f (%d)", c / n, c}')
  fi
  rss=$( { /usr/bin/time -v "$bin/kv2zv" <"$d/answers" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {printf "%.1f MiB", $2 / 1024}')
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  echo "| $n | ${med[kv2zv]} ms | ${med[lmdb]} ms | ${med[lmdb_sync]} ms | ${med[sqlite]} ms | ${med[floor]} ms | $(ratio "${med[kv2zv]}" "${med[lmdb]}") | $(ratio "${med[kv2zv]}" "${med[floor]}") | $calls | $rss |"
done
