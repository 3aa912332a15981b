#!/bin/sh
# --help and --version of every program, as a Linux user meets them: on
# standard output, nothing on standard error, exit status 0, no line wider
# than 80 columns, no terminal control byte, the version line and the
# licence. Arguments that are no such option keep their old outcome: kv2zv
# ignores them (its pages, as without any), kvins judges them by their
# first character ("-" selects nothing: no output, no file touched).
# Usage: program_options.sh BIN_DIR VERSION
bin=$1 version=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

# run PROGRAM ARGS...: standard output, error and status into the scratch files.
run() {
  prog=$1; shift
  (cd "$scratch/cwd" && "$bin/$prog" "$@" <"$scratch/in" >"$scratch/out" 2>"$scratch/err")
  echo $? >"$scratch/status"
}

mkdir "$scratch/cwd"
: >"$scratch/in"
for prog in kv2zv kvins isamtool; do
  for opt in --help --version; do
    run "$prog" "$opt"
    what="$prog $opt"
    [ "$(cat "$scratch/status")" = 0 ] || fail "$what: status $(cat "$scratch/status")"
    [ -s "$scratch/err" ] && fail "$what: wrote to standard error: $(cat "$scratch/err")"
    [ "$(wc -l <"$scratch/out")" -ge 2 ] || fail "$what: says too little: $(cat "$scratch/out")"
    width=$(LC_ALL=C wc -L <"$scratch/out")
    [ "$width" -le 80 ] || fail "$what: a line of $width columns"
    LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$scratch/out" && fail "$what: a control byte in the text"
  done
  run "$prog" --version
  [ "$(head -1 "$scratch/out")" = "$prog (kestrova-tools) $version" ] ||
    fail "$prog --version: first line $(head -1 "$scratch/out")"
  grep -q '^License MIT' "$scratch/out" || fail "$prog --version: no licence line"
  run "$prog" --help
  grep -qi "^usage: $prog" "$scratch/out" || fail "$prog --help: no usage line"
done

# kv2zv: any other argument changes nothing (on a pipe that ends, the first
# page, then the end of the input as Esc).
run kv2zv
cp "$scratch/out" "$scratch/plain"
[ -s "$scratch/plain" ] || fail "kv2zv: shows nothing on a pipe"
for arg in -h --HELP --help=x -- --versions /?; do
  run kv2zv "$arg"
  cmp -s "$scratch/out" "$scratch/plain" || fail "kv2zv $arg: not the run without arguments"
  [ "$(cat "$scratch/status")" = 0 ] || fail "kv2zv $arg: status $(cat "$scratch/status")"
done

# kvins: "-" is no action; KVUIFIL.DAT stays as it was, nothing is written,
# the status is 0. ("5" would ask and give 2..6; "W" creates WRITE.TST.)
head -c 4248 /dev/zero >"$scratch/cwd/KVUIFIL.DAT"
for arg in - -h --foo --HELP "--help=x" --vers; do
  run kvins "$arg"
  [ "$(cat "$scratch/status")" = 0 ] || fail "kvins $arg: status $(cat "$scratch/status")"
  [ -s "$scratch/out" ] && fail "kvins $arg: wrote $(cat "$scratch/out")"
  [ "$(tr -d '\000' <"$scratch/cwd/KVUIFIL.DAT" | wc -c)" = 0 ] || fail "kvins $arg: changed KVUIFIL.DAT"
  [ -e "$scratch/cwd/WRITE.TST" ] && fail "kvins $arg: created WRITE.TST"
done
# The first-character rule still holds past the options: "Wx" is W.
run kvins Wx
[ -e "$scratch/cwd/WRITE.TST" ] || fail "kvins Wx: no WRITE.TST"
run kvins 3-
[ "$(od -An -tu1 -j32 -N1 "$scratch/cwd/KVUIFIL.DAT" | tr -d ' ')" = 2 ] || fail "kvins 3-: disktype not HARD_DISK"
exit $failed
