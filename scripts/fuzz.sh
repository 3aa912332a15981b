#!/usr/bin/env bash
# scripts/fuzz.sh [-p] [SECONDS] [TARGET...]: a long fuzzing run (an hour
# before a release). Builds the fuzz targets in build-fuzz/, replays each
# target's kept regression inputs, then fuzzes it for SECONDS (default 600)
# from a corpus that persists from run to run: $KV_FUZZ_CORPUS/<target>
# (default build-fuzz/corpus/<target>), started from tests/fuzz/corpus. What
# fails is kept in build-fuzz/findings/<target>/. KV_FUZZ_BUILD names another
# build directory than build-fuzz/. Targets run one after the
# other, or all at once with -p. Ends with a line per target: executions,
# executions per second, corpus size, findings; exit 1 when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."

parallel=0
if [ "${1:-}" = "-p" ]; then parallel=1; shift; fi
seconds=${1:-600}
[ $# -gt 0 ] && shift
all=(isam isamtool salvage convert dos_path key_decode read_answer)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

build=${KV_FUZZ_BUILD:-$PWD/build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_WERROR=ON >/dev/null
cmake --build "$build" -j"${KV_BUILD_JOBS:-4}" >/dev/null

corpus_root=${KV_FUZZ_CORPUS:-$build/corpus}
findings_root=$build/findings
logs=$build/fuzz-logs
mkdir -p "$corpus_root" "$findings_root" "$logs"

seeds_of() { [ "$1" = isamtool ] && echo isam || echo "$1"; }

run_one() {
  local t=$1 bin=$build/bin/fuzz_$1
  local corpus=$corpus_root/$t findings=$findings_root/$t log=$logs/$t.log
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/corpus/"$(seeds_of "$t")"/* "$corpus"/ 2>/dev/null || true
  : >"$log"
  if [ -n "$(ls -A tests/fuzz/regressions/"$t" 2>/dev/null)" ]; then
    "$bin" -runs=0 tests/fuzz/regressions/"$t"/* >>"$log" 2>&1 || echo "REGRESSION FAILED" >>"$log"
  fi
  (cd "$findings" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$findings/" "$corpus" >>"$log" 2>&1) || true
}

if [ $parallel -eq 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
else
  for t in "${targets[@]}"; do run_one "$t"; done
fi

status=0
printf '%-12s %12s %8s %8s %9s\n' target executions exec/s corpus findings
for t in "${targets[@]}"; do
  log=$logs/$t.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  size=$(ls "$corpus_root/$t" | wc -l)
  found=$(ls "$findings_root/$t" | grep -cE '^(crash|leak|timeout|oom|slow-unit)-' || true)
  grep -q "REGRESSION FAILED" "$log" && found=$((found + 1))
  [ "$found" -gt 0 ] && status=1
  printf '%-12s %12s %8s %8s %9s\n' "$t" "${runs:-0}" "${rate:-0}" "$size" "$found"
done
echo "logs in $logs, findings in $findings_root"
exit $status
