#!/usr/bin/env bash
# Runs the conversion with two builds on the same old files and compares the
# new files they write (ZVACTFIL.DAT, .IX1, .IXP and ZVUIFIL.DAT) by sha256:
# the demo's files alone, then the demo with a KVACTFIL of each N. Exit status
# 1 when any file differs.
# Usage: bench/same_files.sh OLD_BIN NEW_BIN [N...]   (default 1000 5000 20000 65533)
# OLD_BIN and NEW_BIN are build/bin folders (kv2zv, make_demo, make_accounts).
set -euo pipefail
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
shift 2
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000 5000 20000 65533)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '\r\rA: B:\n\r' >"$work/answers"
files=(ZVACTFIL.DAT ZVACTFIL.IX1 ZVACTFIL.IXP ZVUIFIL.DAT)

# Converts with build $1 the old files made for size $2 (demo: the demo alone)
# into $work/$2.$3; prints the sums of the new files.
convert() {
  local bin="$1" n="$2" out="$work/$2.$3"
  mkdir -p "$out/kestrova" "$out/zelvanter"
  "$old/make_demo" "$out/kestrova" "$out/zelvanter" >/dev/null
  [ "$n" = demo ] || "$old/make_accounts" "$out/kestrova" "$n" >/dev/null
  KV_DRIVE_A="$out/kestrova" KV_DRIVE_B="$out/zelvanter" "$bin/kv2zv" <"$work/answers" >/dev/null 2>&1 ||
    { echo "kv2zv of $bin failed at $n" >&2; return 1; }
  (cd "$out/zelvanter" && sha256sum "${files[@]}")
}

status=0
for n in demo "${sizes[@]}"; do
  a=$(convert "$old" "$n" old)
  b=$(convert "$new" "$n" new)
  if [ "$a" = "$b" ]; then
    echo "$n: the same"
  else
    echo "$n: DIFFERENT"
    diff <(echo "$a") <(echo "$b") || true
    status=1
  fi
  rm -rf "$work/$n.old" "$work/$n.new"
done
exit $status
