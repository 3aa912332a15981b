#!/usr/bin/env bash
# kv2zv.exe on a console: wine gives a program run on a terminal a Windows
# console, so keys arrive as console input events and answers through the
# console's line input. A whole conversion typed at the console must write
# what the piped Linux run writes; Ctrl-C (which wine's console turns into a
# control event, as Windows does with Ctrl-Break) must end the run through the
# control handler with the work files removed and the former files as they
# were; F1 answers kvins's printer test. (Wine's console on a terminal never
# passes a lone Esc on, so Esc is left to the piped runs.)
#
#   console_under_wine.sh WINE WINDOWS_BIN LINUX_BIN
set -uo pipefail
wine=$1 win=$2 lin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-console.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/sample/kestrova" "$work/sample/zelvanter"
"$lin/make_demo" "$work/sample/kestrova" "$work/sample/zelvanter" || exit 1

# typed CASE STEP...: kv2zv.exe on its own console in a pseudo-terminal; each
# STEP is typed after a pause that lets the program reach the next prompt.
typed() {
  local what=$1
  shift
  cp -r "$work/sample" "$work/$what"
  (sleep 4; for step in "$@"; do printf '%b' "$step"; sleep 2; done; sleep 3) |
    KV_DRIVE_A="$work/$what/kestrova" KV_DRIVE_B="$work/$what/zelvanter" \
      timeout 120 script -qfec "$wine $win/kv2zv.exe" /dev/null > "$work/$what.screen" 2>&1
  echo $? > "$work/$what.rc"
}

cp -r "$work/sample" "$work/piped"
printf '\r\rA:\nB:\n\r' | KV_DRIVE_A="$work/piped/kestrova" KV_DRIVE_B="$work/piped/zelvanter" "$lin/kv2zv" > /dev/null

typed whole 'y\r' '\r' 'A:\r' 'B:\r' '\r'
[ "$(cat "$work/whole.rc")" = 0 ] || fail "whole: status $(cat "$work/whole.rc")"
diff -r "$work/piped/zelvanter" "$work/whole/zelvanter" > /dev/null || fail "whole: the converted files differ from Linux's"
grep -q 'PLEASE WAIT' "$work/whole.screen" || fail "whole: the wait page never showed"

# 0xC000013A, a run ended by Ctrl-C, reaches the shell as 58 (its low byte).
typed ready '\r\r' 'A:\r' 'B:\r' '\003'
[ "$(cat "$work/ready.rc")" = 58 ] || fail "ready: status $(cat "$work/ready.rc"), not the Ctrl-C end"
diff -r "$work/sample/zelvanter" "$work/ready/zelvanter" > /dev/null || fail "ready: the Zelvanter files changed: $(ls "$work/ready/zelvanter")"

typed answer '\r\r' 'A:\r' 'B:\003'
[ "$(cat "$work/answer.rc")" = 58 ] || fail "answer: status $(cat "$work/answer.rc"), not the Ctrl-C end"
diff -r "$work/sample/zelvanter" "$work/answer/zelvanter" > /dev/null || fail "answer: the Zelvanter files changed"

# kvins.exe P: Y, then F1 as the console reports the key (0, then scan code 59);
# the printer stays busy, so the test ends by the clock and stores 0.
printf '\020' > "$work/busy.trace"
mkdir -p "$work/kvins-lin" "$work/kvins-win"
cp "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-lin/"
cp "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-win/"
(cd "$work/kvins-lin" && printf 'y;' | KV_PRINTER="$work/busy.trace" "$lin/kvins" P > /dev/null)
(cd "$work/kvins-win" && (sleep 3; printf 'y'; sleep 2; printf '\033OP'; sleep 4) |
   KV_PRINTER="$work/busy.trace" timeout 60 script -qfec "$wine $win/kvins.exe P" /dev/null > /dev/null 2>&1)
cmp -s "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-lin/KVUIFIL.DAT" && fail "kvins: the Linux run changed nothing"
cmp -s "$work/kvins-lin/KVUIFIL.DAT" "$work/kvins-win/KVUIFIL.DAT" || fail "kvins: F1 at the console did not set what ; sets"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed; the files are in $work"
  trap - EXIT
  exit 1
fi
echo "kv2zv.exe and kvins.exe on a console: keys, answers, F1 and Ctrl-C as on Linux"
