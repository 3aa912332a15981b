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

# on_console SCREEN COMMAND TEXT KEYS [TEXT KEYS]...: COMMAND on its own
# console in a pseudo-terminal, its output in SCREEN; each KEYS is typed once
# TEXT has shown on the screen (TEXT "-" types a second after the last keys).
# Typing only what the program is ready for matters: keys that arrive before
# wine's console has taken the terminal over meet the terminal's own line
# discipline, where Ctrl-C is a SIGINT to wine itself (status 130), and a
# loaded machine can take many seconds to start wine. Keys stay open until
# the program ends; its status goes to SCREEN.rc. script(1) starts COMMAND
# through $SHELL: the shell must exec it, or a shell that stays (dash does)
# is in the terminal's foreground group too, dies of the Ctrl-C's SIGINT and
# reports 130 for a program that ended as it should.
on_console() {
  local screen=$1 command=$2
  shift 2
  local fifo="$screen.keys"
  rm -f "$fifo"
  mkfifo "$fifo"
  timeout 180 script -qfec "exec $command" /dev/null < "$fifo" > "$screen" 2>&1 &
  local pid=$!
  exec 3> "$fifo"
  while [ $# -ge 2 ]; do
    local text=$1 keys=$2
    shift 2
    if [ "$text" = - ]; then
      sleep 1
    else
      local waited=0
      until grep -qF -- "$text" "$screen" 2> /dev/null; do
        if [ "$waited" -ge 1200 ] || ! kill -0 "$pid" 2> /dev/null; then
          echo "never showed: $text" >> "$screen.missed"
          break 2
        fi
        sleep 0.1
        waited=$((waited + 1))
      done
      sleep 0.5  # the page is drawn; let the program reach its key read
    fi
    printf '%b' "$keys" >&3
  done
  wait "$pid"
  echo $? > "$screen.rc"
  exec 3>&-
  rm -f "$fifo"
}

# typed CASE TEXT KEYS...: kv2zv.exe on a console over its own copy of the
# sample files; the screen in CASE.screen, the status in CASE.screen.rc.
typed() {
  local what=$1
  shift
  cp -r "$work/sample" "$work/$what"
  KV_DRIVE_A="$work/$what/kestrova" KV_DRIVE_B="$work/$what/zelvanter" \
    on_console "$work/$what.screen" "$wine $win/kv2zv.exe" "$@"
}
status() { cat "$work/$1.screen.rc"; }
missed() { cat "$work/$1.screen.missed" 2> /dev/null; }

first='PRESS ESC TO END.' second='NOW REMOVE THE DISKETTE'
kestrova='WHERE THE KESTROVA DATA FILES ARE' zelvanter='WHERE THE ZELVANTER DATA FILES ARE'
ready='This program is now ready'

cp -r "$work/sample" "$work/piped"
printf '\r\rA:\nB:\n\r' | KV_DRIVE_A="$work/piped/kestrova" KV_DRIVE_B="$work/piped/zelvanter" "$lin/kv2zv" > /dev/null

typed whole "$first" 'y\r' "$second" '\r' "$kestrova" 'A:\r' "$zelvanter" 'B:\r' "$ready" '\r'
[ "$(status whole)" = 0 ] || fail "whole: status $(status whole) $(missed whole)"
# KV2ZV.LOG is each host's text file: CR LF on Windows, LF on Linux.
if [ -f "$work/whole/zelvanter/KV2ZV.LOG" ]; then
  [ "$(grep -c $'\r$' "$work/whole/zelvanter/KV2ZV.LOG")" = "$(wc -l < "$work/whole/zelvanter/KV2ZV.LOG")" ] ||
    fail "whole: KV2ZV.LOG has lines without CR LF"
  sed -i 's/\r$//' "$work/whole/zelvanter/KV2ZV.LOG"
fi
diff -r "$work/piped/zelvanter" "$work/whole/zelvanter" > /dev/null || fail "whole: the converted files differ from Linux's"
grep -q 'PLEASE WAIT' "$work/whole.screen" || fail "whole: the wait page never showed"

# 0xC000013A, a run ended by Ctrl-C, reaches the shell as 58 (its low byte).
typed ready "$first" '\r' "$second" '\r' "$kestrova" 'A:\r' "$zelvanter" 'B:\r' "$ready" '\003'
[ "$(status ready)" = 58 ] || fail "ready: status $(status ready), not the Ctrl-C end $(missed ready)"
diff -r "$work/sample/zelvanter" "$work/ready/zelvanter" > /dev/null || fail "ready: the Zelvanter files changed: $(ls "$work/ready/zelvanter")"

typed answer "$first" '\r' "$second" '\r' "$kestrova" 'A:\r' "$zelvanter" 'B:' - '\003'
[ "$(status answer)" = 58 ] || fail "answer: status $(status answer), not the Ctrl-C end $(missed answer)"
diff -r "$work/sample/zelvanter" "$work/answer/zelvanter" > /dev/null || fail "answer: the Zelvanter files changed"

# kvins.exe P: Y, then F1 as the console reports the key (0, then scan code 59);
# the printer stays busy, so the test ends by the clock and stores 0.
printf '\020' > "$work/busy.trace"
mkdir -p "$work/kvins-lin" "$work/kvins-win"
cp "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-lin/"
cp "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-win/"
(cd "$work/kvins-lin" && printf 'y;' | KV_PRINTER="$work/busy.trace" "$lin/kvins" P > /dev/null)
(cd "$work/kvins-win" && KV_PRINTER="$work/busy.trace" \
   on_console "$work/kvins.screen" "$wine $win/kvins.exe P" 'Do you have a printer' 'y' 'Press F1 when ready.' '\033OP')
cmp -s "$work/sample/kestrova/KVUIFIL.DAT" "$work/kvins-lin/KVUIFIL.DAT" && fail "kvins: the Linux run changed nothing"
cmp -s "$work/kvins-lin/KVUIFIL.DAT" "$work/kvins-win/KVUIFIL.DAT" || fail "kvins: F1 at the console did not set what ; sets"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed; the files are in $work"
  trap - EXIT
  exit 1
fi
echo "kv2zv.exe and kvins.exe on a console: keys, answers, F1 and Ctrl-C as on Linux"
