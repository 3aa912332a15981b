#!/bin/sh
# kv2zv and kvins load no C++ runtime: every run, however small, would pay
# for loading and relocating libstdc++ (and the libm and libgcc_s it brings),
# about a third of a millisecond here. A function-local static, a throw or a
# std:: container slipped into the programs pulls it in without a word from
# the build. Usage: start_libraries.sh BIN_DIR
# Exits 77 (skipped) where readelf is not installed.
command -v readelf >/dev/null 2>&1 || { echo "start_libraries: skipped: readelf is not installed"; exit 77; }
status=0
for program in kv2zv kvins; do
  needed=$(readelf -d "$1/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    case $lib in
      libstdc++*|libm.so*|libgcc_s*)
        echo "start_libraries: $program needs $lib" >&2
        status=1 ;;
    esac
  done
done
exit $status
