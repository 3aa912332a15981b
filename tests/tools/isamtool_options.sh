#!/bin/sh
# isamtool's own options: --help puts the usage on standard output with status
# 0, --version the project's version and the licence; a misused command line (an option with
# more words among them) puts the usage on standard error with status 2 and
# nothing on standard output.
# Usage: isamtool_options.sh ISAMTOOL VERSION
tool=$1 version=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0

# expect STATUS OUT ERR ARGS...: OUT and ERR are "usage", "version", "empty"
# or an exact line.
expect() {
  want_status=$1 want_out=$2 want_err=$3
  shift 3
  "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  for stream in out err; do
    eval want=\$want_$stream
    file="$scratch/$stream"
    case $want in
      usage) head -1 "$file" | grep -q '^usage: isamtool info DIR NAME$' && grep -q -- '--help | --version' "$file" ;;
      version) [ "$(head -1 "$file")" = "isamtool (kestrova-tools) $version" ] && grep -q '^License MIT' "$file" ;;
      empty) [ ! -s "$file" ] ;;
      *) [ "$(cat "$file")" = "$want" ] && [ "$(wc -l <"$file")" -eq 1 ] ;;
    esac || { echo "isamtool $*: standard $stream is not $want:"; cat "$file"; failed=1; }
  done
  [ "$status" -eq "$want_status" ] || { echo "isamtool $*: status $status, not $want_status"; failed=1; }
}

expect 0 usage empty --help
expect 0 version empty --version
expect 2 empty usage
expect 2 empty usage --help extra
expect 2 empty usage --version 1
expect 2 empty usage -h
expect 2 empty usage info --help
exit $failed
