#!/usr/bin/env bash
# kv2zv against embedded stores doing the same work: open an old store of N
# account records, walk it in key order, convert each record, insert it with
# both keys into a new store, commit, exit. Every program runs as a whole
# process, the programs taking turns round by round, so that a busy machine
# slows them alike. Also the floor: one write of the bytes kv2zv makes, a
# flush to the disk, one read back.
#
# At the largest N the rounds also hold a cold run of kv2zv and of LMDB
# (their old files' pages dropped from the page cache first) and isamtool's
# check, dump, salvage of kv2zv's ZVACTFIL and salvage of a damaged copy of
# it. Prints the medians and their ratios, kv2zv's system calls per record
# (strace -f -c) and peak memory (/usr/bin/time -v), the machine's load at
# the start and the end, and last a table of the speed goals, each met or
# missed.
#
# Usage: bench/compare.sh [--quick] [ROUNDS] [N...]
#   default 21 rounds (after one to warm up) at N = 1000 5000 20000 65533;
#   --quick, a smoke run: 2 rounds at N = 1000 2000.
#   It builds what it runs in build-bench/ (RelWithDebInfo, no tests) and
#   leaves build/ alone. KV_BENCH_BIN=DIR runs the programs in DIR instead and
#   builds and installs nothing; KV_BENCH_WORK=DIR puts the files it makes
#   in DIR (default build-bench/compare), which it empties first.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
rounds="${1:-}"
[ -n "$rounds" ] || { [ $quick -eq 1 ] && rounds=2 || rounds=21; }
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  [ $quick -eq 1 ] && sizes=(1000 2000) || sizes=(1000 5000 20000 65533)
fi
for arg in "$rounds" "${sizes[@]}"; do
  [[ $arg =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/compare.sh [--quick] [ROUNDS] [N...] (whole numbers from 1)" >&2; exit 2; }
done
big=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -1)

if [ -n "${KV_BENCH_BIN:-}" ]; then
  bin=$(cd "$KV_BENCH_BIN" && pwd)
else
  source scripts/packages.sh
  install_missing "${PROGRAM_PACKAGES[@]}" liblmdb-dev libsqlite3-dev strace time util-linux python3
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
  cmake --build build-bench -j4 --target kv2zv make_demo make_accounts isamtool peer_lmdb peer_sqlite write_floor move_floor >/dev/null
  bin="$PWD/build-bench/bin"
fi
[ -n "${EPOCHREALTIME:-}" ] || { echo "compare.sh: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
for tool in /usr/bin/time fincore python3; do
  command -v "$tool" >/dev/null || { echo "compare.sh: needs $tool" >&2; exit 1; }
done
work="${KV_BENCH_WORK:-$PWD/build-bench/compare}"
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Wall time of one run of "$@" in microseconds, its output discarded; a run
# that fails ends the benchmark, as its time would measure nothing. The clock
# is bash's own: a date process at each end would add a millisecond or so to
# every run, which at small N pulls the ratios towards 1.
us() {
  local t0 t1 rc=0
  t0=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || rc=$?
  t1=${EPOCHREALTIME/[.,]/}
  if [ $rc -ne 0 ]; then
    echo "compare.sh: $* failed (exit $rc)" >&2
    return 1
  fi
  echo $((10#$t1 - 10#$t0))
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
in_ms() { awk -v t="$1" 'BEGIN {printf "%.1f ms", t / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# The same unrounded, for the goals: a ratio is judged as measured, not as printed.
exact() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.6f", a / b}'; }

# Drops the files' pages from the page cache, written back first, and makes
# sure none is left: a cold run with pages still cached would be a warm one.
drop_cached() {
  sync "$@"
  python3 -c '
import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$@"
  local left
  left=$(fincore -n -o PAGES "$@" | awk '{s += $1} END {print s + 0}')
  if [ "$left" -ne 0 ]; then
    echo "compare.sh: $left pages of $* are still in the page cache" >&2
    exit 1
  fi
}

# A copy of ZVACTFIL in $1 made in $2 with four pages of its primary index
# (at 1/8, 3/8, 5/8 and 7/8 of it) overwritten with bytes 0xA5 and its
# secondary index cut to half its pages: the same damage every run.
make_damaged() {
  mkdir -p "$2"
  cp "$1"/ZVACTFIL.* "$2"/
  local ixp="$2/ZVACTFIL.IXP" ix1="$2/ZVACTFIL.IX1" pages k
  pages=$(($(stat -c %s "$ixp") / 512))
  for k in 1 3 5 7; do
    head -c 512 /dev/zero | tr '\0' '\245' |
      dd of="$ixp" bs=512 seek=$((pages * k / 8)) count=1 conv=notrunc iflag=fullblock status=none
  done
  pages=$(($(stat -c %s "$ix1") / 512))
  truncate -s $((pages / 2 * 512)) "$ix1"
}
fresh_dir() { rm -rf "$1" && mkdir "$1"; }

echo "bench/compare.sh: $rounds rounds (after one to warm up) at N = ${sizes[*]}; cold runs and isamtool at N = $big"
if [ -n "${KV_BENCH_BIN:-}" ]; then
  echo "programs: $bin"
else
  echo "programs: $bin, built from $(git describe --always --dirty 2>/dev/null || echo "a tree outside git")"
fi
echo "load at the start:$(uptime)"
echo
echo "| N | kv2zv | LMDB, MDB_NOSYNC | LMDB, synced | SQLite (WAL, synchronous=OFF) | write + fsync + read | kv2zv / LMDB NOSYNC | kv2zv / floor | kv2zv system calls per record | kv2zv peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|---|"
declare -A med by_lmdb
extra=""
moves=""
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
  z="$d/zelvanter"
  "$bin/isamtool" check "$z/" ZVACTFIL >/dev/null || { echo "compare.sh: kv2zv made an unsound ZVACTFIL" >&2; exit 1; }
  bytes=$(cat "$z/ZVACTFIL.IXP" "$z/ZVACTFIL.IX1" "$z/ZVACTFIL.DAT" | wc -c)
  mkdir -p "$d/moves"
  cp "$z/ZVUIFIL.DAT" "$z/KV2ZV.LOG" "$z/ZVACTFIL.IXP" "$z/ZVACTFIL.IX1" "$z/ZVACTFIL.DAT" "$d/moves/"
  names=(kv2zv lmdb lmdb_sync sqlite floor move)
  if [ "$n" = "$big" ]; then
    make_damaged "$z" "$d/damaged"
    if "$bin/isamtool" check "$d/damaged/" ZVACTFIL >/dev/null 2>&1; then
      echo "compare.sh: the damaged copy of ZVACTFIL checks sound" >&2
      exit 1
    fi
    fresh_dir "$d/salvaged"
    salvaged=$("$bin/isamtool" salvage "$d/damaged/" ZVACTFIL "$d/salvaged" | tail -1)
    "$bin/isamtool" check "$d/salvaged/" ZVACTFIL >/dev/null || { echo "compare.sh: salvage made an unsound ZVACTFIL" >&2; exit 1; }
    sync "$d"/kestrova/* "$d/peers/old.mdb"  # written just now: their pages can go only once on the disk
    names+=(check dump salvage salvage_damaged kv2zv_cold lmdb_cold)
  fi
  for name in "${names[@]}"; do : >"$d/$name.us"; done
  for ((r = 0; r <= rounds; r++)); do  # round 0 warms the caches and is not counted
    for name in "${names[@]}"; do
      case $name in
        kv2zv) t=$(us kv2zv) ;;
        lmdb) t=$(us "$bin/peer_lmdb" convert "$d/peers") ;;
        lmdb_sync) t=$(us "$bin/peer_lmdb" convert "$d/peers" sync) ;;
        sqlite) t=$(us "$bin/peer_sqlite" convert "$d/peers") ;;
        floor) t=$(us "$bin/write_floor" "$d/peers/floor.bin" "$bytes") ;;
        move) t=$(us "$bin/move_floor" "$d/moves") ;;
        check) t=$(us "$bin/isamtool" check "$z/" ZVACTFIL) ;;
        dump) t=$(us "$bin/isamtool" dump "$z/" ZVACTFIL) ;;
        salvage)
          fresh_dir "$d/salvaged"
          t=$(us "$bin/isamtool" salvage "$z/" ZVACTFIL "$d/salvaged") ;;
        salvage_damaged)
          fresh_dir "$d/salvaged"
          t=$(us "$bin/isamtool" salvage "$d/damaged/" ZVACTFIL "$d/salvaged") ;;
        kv2zv_cold)
          drop_cached "$d"/kestrova/*
          t=$(us kv2zv) ;;
        lmdb_cold)
          drop_cached "$d/peers/old.mdb"
          t=$(us "$bin/peer_lmdb" convert "$d/peers") ;;
      esac
      [ "$r" -gt 0 ] && echo "$t" >>"$d/$name.us"
    done
  done
  for name in "${names[@]}"; do med[$name]=$(median <"$d/$name.us"); done
  calls="-"
  if command -v strace >/dev/null; then
    strace -f -c -o "$d/strace.txt" "$bin/kv2zv" <"$d/answers" >/dev/null
    calls=$(awk '$NF == "total" {print $(NF - 2)}' "$d/strace.txt")
    calls=$(awk -v c="$calls" -v n="$n" 'BEGIN {printf "%.3f (%d)", c / n, c}')
  fi
  rss_kib=$( { /usr/bin/time -v "$bin/kv2zv" <"$d/answers" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
  rss=$(awk -v k="$rss_kib" 'BEGIN {printf "%.1f", k / 1024}')
  by_lmdb[$n]=$(exact "${med[kv2zv]}" "${med[lmdb]}")
  moves+="| at N = $n | $(in_ms "${med[move]}") | $(in_ms "${med[kv2zv]}") | $(in_ms "${med[lmdb]}") | $(ratio "${med[move]}" "${med[lmdb]}") |
"
  echo "| $n | $(in_ms "${med[kv2zv]}") | $(in_ms "${med[lmdb]}") | $(in_ms "${med[lmdb_sync]}") | $(in_ms "${med[sqlite]}") | $(in_ms "${med[floor]}") | $(ratio "${med[kv2zv]}" "${med[lmdb]}") | $(ratio "${med[kv2zv]}" "${med[floor]}") | $calls | $rss MiB |"
  if [ "$n" = "$big" ]; then
    by_floor=$(exact "${med[kv2zv]}" "${med[floor]}")
    big_rss=$(awk -v k="$rss_kib" 'BEGIN {printf "%.6f", k / 1024}')
    cold=$(exact "${med[kv2zv_cold]}" "${med[lmdb_cold]}")
    for name in check dump salvage salvage_damaged; do med[by_$name]=$(exact "${med[$name]}" "${med[kv2zv]}"); done
    extra="| at N = $n | median | ratio | to |
|---|---|---|---|
| kv2zv, old files out of the page cache | $(in_ms "${med[kv2zv_cold]}") | $(ratio "${med[kv2zv_cold]}" "${med[kv2zv]}") | kv2zv, warm |
| LMDB, MDB_NOSYNC, old store out of the page cache | $(in_ms "${med[lmdb_cold]}") | $(ratio "${med[lmdb_cold]}" "${med[lmdb]}") | LMDB, MDB_NOSYNC, warm |
| kv2zv against LMDB, MDB_NOSYNC, both cold | $(in_ms "${med[kv2zv_cold]}") against $(in_ms "${med[lmdb_cold]}") | $(ratio "${med[kv2zv_cold]}" "${med[lmdb_cold]}") | LMDB, MDB_NOSYNC, old store out of the page cache |
| isamtool check | $(in_ms "${med[check]}") | $(ratio "${med[check]}" "${med[kv2zv]}") | kv2zv |
| isamtool dump (to /dev/null) | $(in_ms "${med[dump]}") | $(ratio "${med[dump]}" "${med[kv2zv]}") | kv2zv |
| isamtool salvage of kv2zv's ZVACTFIL | $(in_ms "${med[salvage]}") | $(ratio "${med[salvage]}" "${med[kv2zv]}") | kv2zv |
| isamtool salvage of a damaged copy | $(in_ms "${med[salvage_damaged]}") | $(ratio "${med[salvage_damaged]}" "${med[kv2zv]}") | kv2zv |

Salvage of the damaged copy: $salvaged"
  fi
done
echo
# The durable move alone, as kv2zv makes it, with no conversion before it:
# what kv2zv cannot go below at a given N, beside LMDB, MDB_NOSYNC's whole run.
echo "| | the move alone (five files of kv2zv's sizes written, flushed, put in place) | kv2zv | LMDB, MDB_NOSYNC | move / LMDB NOSYNC |"
echo "|---|---|---|---|---|"
printf '%s' "$moves"
echo
printf '%s\n' "$extra"

# The goals: one row each, the measured value, the goal and whether it is met.
goal() {
  awk -v what="$1" -v got="$2" -v most="$3" -v unit="${4:-}" -v digits="${5:-3}" \
    'BEGIN {printf "| %s | %.*f%s | <= %s%s | %s |\n", what, digits, got, unit, most, unit, (got + 0 <= most + 0) ? "met" : "missed"}'
}
goals=$(
  for n in "${sizes[@]}"; do goal "kv2zv / LMDB, MDB_NOSYNC at N = $n" "${by_lmdb[$n]}" 1.0; done
  goal "kv2zv / floor at N = $big" "$by_floor" 1.5
  goal "kv2zv / LMDB, MDB_NOSYNC, old files out of the page cache, at N = $big" "$cold" 0.7
  goal "isamtool check / kv2zv at N = $big" "${med[by_check]}" 0.3
  goal "isamtool dump / kv2zv at N = $big" "${med[by_dump]}" 0.5
  goal "isamtool salvage (sound) / kv2zv at N = $big" "${med[by_salvage]}" 1.0
  goal "isamtool salvage (damaged) / kv2zv at N = $big" "${med[by_salvage_damaged]}" 1.0
  goal "kv2zv peak RSS at N = $big" "$big_rss" 8 " MiB" 1
)
echo
echo "| work | measured | goal | |"
echo "|---|---|---|---|"
printf '%s\n' "$goals"
echo
echo "$(grep -c '| met |$' <<<"$goals") of $(wc -l <<<"$goals") goals met"
echo
echo "load at the end:$(uptime)"
echo "took $(($(date +%s) - started)) s"
