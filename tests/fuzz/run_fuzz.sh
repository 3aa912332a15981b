#!/usr/bin/env bash
# run_fuzz.sh TARGET SEEDS REGRESSIONS: replay every kept regression input, then
# fuzz from a scratch copy of the seeds for KV_FUZZ_SECONDS (default 10).
set -euo pipefail
target=$1 seeds=$2 regressions=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions" 2>/dev/null)" ]; then
  "$target" -runs=0 "$regressions"/*
fi
mkdir -p "$work/corpus"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus/" 2>/dev/null || true
cd "$work"
"$target" -max_total_time="${KV_FUZZ_SECONDS:-10}" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
