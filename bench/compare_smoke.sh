#!/usr/bin/env bash
# A smoke run of bench/compare.sh --quick on the programs of a build: the run
# must end well and print a row of every table for each size, and the goals
# table whole, each goal with a figure and met or missed. The figures are not
# judged: a smoke run on a busy machine measures nothing.
# Usage: compare_smoke.sh SOURCE_DIR BIN_DIR WORK_DIR
# Exits 77 (skipped) where a tool the benchmark needs is not installed.
set -euo pipefail
for tool in /usr/bin/time fincore python3; do
  command -v "$tool" >/dev/null || { echo "compare_smoke: skipped: $tool is not installed"; exit 77; }
done
# The cold runs need a file system whose cached pages can be dropped (not
# tmpfs, for one): where a probe's pages stay, the benchmark cannot run here.
mkdir -p "$3"
probe="$3/drop_probe"
head -c 65536 /dev/zero >"$probe"
sync "$probe"
python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$probe"
left=$(fincore -n -o PAGES "$probe" | awk '{s += $1} END {print s + 0}')
rm -f "$probe"
if [ "$left" -ne 0 ]; then
  echo "compare_smoke: skipped: this file system keeps pages the benchmark must drop"
  exit 77
fi
# The old files are made where they are named by their folder's full path,
# which the account file holds in 64 bytes: a build folder deep enough to pass
# that gets a work folder of the benchmark's own under /tmp.
work="$3"
deepest="$work/2000/zelvanter/"
if [ ${#deepest} -gt 64 ]; then
  work=$(mktemp -d /tmp/kv_smoke.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
out=$(KV_BENCH_BIN="$2" KV_BENCH_WORK="$work" bash "$1/bench/compare.sh" --quick)
printf '%s\n' "$out"

status=0
# has_row LABEL REGEX: a table row whose first cell is LABEL and whose other
# cells, joined by |, match REGEX whole.
has_row() {
  if ! printf '%s\n' "$out" | LABEL=$1 WANT="^($2)\$" awk -F'|' '
      function trim(s) { gsub(/^ +| +$/, "", s); return s }
      /^\|/ && trim($2) == ENVIRON["LABEL"] {
        rest = trim($3); for (i = 4; i < NF; ++i) rest = rest " | " trim($i)
        if (rest ~ ENVIRON["WANT"]) found = 1
      }
      END { exit !found }'; then
    echo "compare_smoke: no row \"$1\" as expected" >&2
    status=1
  fi
}
ms='[0-9]+\.[0-9] ms'
ratio='[0-9]+\.[0-9][0-9]'
verdict='[0-9]+\.[0-9]+( MiB)? \| <= [0-9.]+( MiB)? \| (met|missed)'
for n in 1000 2000; do
  has_row "$n" "$ms \| $ms \| $ms \| $ms \| $ms \| $ratio \| $ratio \| ([0-9]+\.[0-9][0-9][0-9] \([0-9]+\)|-) \| [0-9]+\.[0-9] MiB"
  has_row "kv2zv / LMDB, MDB_NOSYNC at N = $n" "$verdict"
  has_row "at N = $n" "$ms \| $ms \| $ms \| $ratio"
done
has_row "kv2zv, old files out of the page cache" "$ms \| $ratio \| kv2zv, warm"
has_row "LMDB, MDB_NOSYNC, old store out of the page cache" "$ms \| $ratio \| LMDB, MDB_NOSYNC, warm"
has_row "kv2zv against LMDB, MDB_NOSYNC, both cold" "$ms against $ms \| $ratio \| LMDB, MDB_NOSYNC, old store out of the page cache"
for tool in "isamtool check" "isamtool dump (to /dev/null)" "isamtool salvage of kv2zv's ZVACTFIL" "isamtool salvage of a damaged copy"; do
  has_row "$tool" "$ms \| $ratio \| kv2zv"
done
for goal in "kv2zv / floor" "kv2zv / LMDB, MDB_NOSYNC, old files out of the page cache," "isamtool check / kv2zv" \
    "isamtool dump / kv2zv" "isamtool salvage (sound) / kv2zv" "isamtool salvage (damaged) / kv2zv" "kv2zv peak RSS"; do
  has_row "$goal at N = 2000" "$verdict"
done
printf '%s\n' "$out" | grep -qx '[0-9]* of 9 goals met' || { echo "compare_smoke: no count of the 9 goals met" >&2; status=1; }
exit $status
