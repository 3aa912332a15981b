#!/usr/bin/env bash
# Runs the Windows programs (under wine) and the Linux programs on the same
# inputs and checks that they write the same bytes: the files, the screen
# output and the exit codes. The demo data, its conversion (whole, ended at
# the last page, and killed in the middle of moving the new files into place,
# then finished by the next run), every kvins action, and isamtool.
#
#   same_files.sh WINE WINDOWS_BIN LINUX_BIN
set -uo pipefail
wine=$1 win=$2 lin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run SIDE CWD INPUT PROGRAM ARGS...: runs one side's program in CWD with
# INPUT on standard input; its output goes to CWD.out, its status to CWD.rc.
run() {
  local side=$1 dir=$2 input=$3 prog=$4
  shift 4
  if [ "$side" = win ]; then
    (cd "$dir" && printf '%b' "$input" | "$wine" "$win/$prog.exe" "$@" > "$dir.out" 2>/dev/null; echo $? > "$dir.rc") 2>/dev/null
  else
    (cd "$dir" && printf '%b' "$input" | "$lin/$prog" "$@" > "$dir.out" 2>/dev/null; echo $? > "$dir.rc") 2>/dev/null
  fi
}

# same WHAT: the two sides' directories, outputs and statuses under $work/WHAT
# (KV2ZV.LOG is a text file of each host, its lines ended by CR LF on
# Windows and by LF on Linux: those are checked, and the trees compared in
# copies with the Windows logs' line ends made Linux's and, in the move's
# marker, the log's size and CRC-32 left out on both sides; the next run,
# which checks them against the files, shows them right.)
same() {
  local what=$1 log mark norm="$work/$1/win-as-lin" lin="$work/$1/lin-as-is"
  rm -rf "$norm" "$lin"
  cp -r "$work/$what/win" "$norm"
  cp -r "$work/$what/lin" "$lin"
  while IFS= read -r log; do
    [ "$(grep -c $'\r$' "$log")" = "$(wc -l < "$log")" ] || fail "$what: $log has lines without CR LF"
    sed -i 's/\r$//' "$log"
  done < <(find "$norm" -name 'KV2ZV*.LOG')
  while IFS= read -r mark; do
    sed -i -E 's/^(F KV2ZV\.LOG .*) [0-9]+ [0-9A-Fa-f]{8}(\r?)$/\1 size crc\2/' "$mark"
  done < <(find "$norm" "$lin" -name 'KV2ZV~.MOV')
  diff -r "$lin" "$norm" > /dev/null || fail "$what: files differ: $(diff -rq "$lin" "$norm" | head -3)"
  rm -rf "$norm" "$lin"
  cmp -s "$work/$what/lin.out" "$work/$what/win.out" || fail "$what: output differs"
  cmp -s "$work/$what/lin.rc" "$work/$what/win.rc" || fail "$what: status $(cat "$work/$what/lin.rc") on Linux, $(cat "$work/$what/win.rc") on Windows"
}

# fresh WHAT FROM: both sides' directories made as copies of FROM
fresh() {
  mkdir -p "$work/$1"
  cp -r "$2" "$work/$1/lin"
  cp -r "$2" "$work/$1/win"
}

# The sample data, written through the engine by both builds.
mkdir -p "$work/demo/lin/kestrova" "$work/demo/lin/zelvanter" "$work/demo/win/kestrova" "$work/demo/win/zelvanter"
for side in lin win; do run $side "$work/demo/$side" "" make_demo kestrova zelvanter; done
same demo
sample="$work/demo/lin"

# convert CASE INPUT [FAULT]: kv2zv on A: (Kestrova) and B: (Zelvanter) of each side.
convert() {
  local what=$1 input=$2 fault=${3:-}
  for side in lin win; do
    KV_FAULT=$fault KV_DRIVE_A="$work/$what/$side/kestrova" KV_DRIVE_B="$work/$what/$side/zelvanter" \
      run $side "$work/$what/$side" "$input" kv2zv
  done
  same "$what"
}

fresh whole "$sample"
convert whole '\r\rA:\nB:\n\r'
[ "$(stat -c %s "$work/whole/win/zelvanter/ZVUIFIL.DAT")" = 8575 ] || fail "whole: no converted ZVUIFIL.DAT"

fresh ended "$sample"
convert ended '\r\rA:\nB:\n\033'
cmp -s "$sample/zelvanter/ZVUIFIL.DAT" "$work/ended/win/zelvanter/ZVUIFIL.DAT" || fail "ended: ZVUIFIL.DAT changed"

# Killed after the first of the moves into place (the kill leaves no exit
# status worth comparing), then the next run finishes what that one left.
fresh killed "$sample"
convert killed '\r\rA:\nB:\n\r' rename:2:kill
echo x > "$work/killed/lin.rc"; echo x > "$work/killed/win.rc"
same killed
ls "$work/killed/win/zelvanter" | grep -q '~' || fail "killed: no work file left behind to finish"
convert killed '\r\rA:\nB:\n\033'
ls "$work/killed/win/zelvanter" | grep -q '~' && fail "killed: the next run left work files"

# kvins: every action on a copy of the sample's KVUIFIL.DAT.
printf '\220' > "$work/ready.trace"
printf '\020' > "$work/busy.trace"
n=0
while IFS='|' read -r args input printer; do
  n=$((n + 1))
  fresh "kvins$n" "$sample/kestrova"
  for side in lin win; do
    KV_PRINTER=${printer:+$work/$printer} run $side "$work/kvins$n/$side" "$input" kvins $args
    # The acknowledgement is picked by the clock's seconds.
    sed -i -E 's/^(Good|Fine|Thank you|Okay|Alright)(\r?)$/ACK\2/' "$work/kvins$n/$side.out"
  done
  same "kvins$n"
  [ "$args" = 1 ] && cmp -s "$sample/kestrova/KVUIFIL.DAT" "$work/kvins$n/win/KVUIFIL.DAT" && fail "kvins 1 changed nothing"
done <<'CASES'
||
1||
2||
3||
9||
0||
w||
4|c|
4|xm|
5|d|
5|a|
p|y;|ready.trace
p|y;|busy.trace
p|n|
CASES

# isamtool: a file made, filled, changed and walked by commands, then checked
# and dumped; its text output is the same but for the line ends of Windows.
mkdir -p "$work/tool/lin/d" "$work/tool/win/d"
script='create 1 d/ T 4 0 16 1 1 4 3\nopen 1 d/ T\n'
record() { printf '%08x%06x000000000000000000' $(($1 * 7919 % 1000)) $((31 - $1)); }
for i in $(seq 1 30); do script+="add 1 $(record "$i")\n"; done
script+="delete 1 $(record 5)\nupdate 1 $(record 6) $(record 40)\n"
script+='position 1 1 3 000000\nnextkey 1 1\nnext 1 1\nprev 1 0\nclose 1\n'
for side in lin win; do
  run $side "$work/tool/$side" "$script" isamtool run
  tr -d '\r' < "$work/tool/$side.out" > "$work/tool/$side.run"
  run $side "$work/tool/$side" "" isamtool check d/ T
  tr -d '\r' < "$work/tool/$side.out" >> "$work/tool/$side.run"
  run $side "$work/tool/$side" "" isamtool dump d/ T 1
  tr -d '\r' < "$work/tool/$side.out" >> "$work/tool/$side.run"
  mv "$work/tool/$side.run" "$work/tool/$side.out"
done
grep -q '"result":1' "$work/tool/win.out" || fail "tool: no command worked"
same tool

if [ "$failures" -ne 0 ]; then
  echo "$failures comparisons failed; the files are in $work"
  trap - EXIT
  exit 1
fi
echo "Windows and Linux builds wrote the same bytes ($((n + 5)) comparisons)"
