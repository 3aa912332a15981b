#!/bin/sh
# kv2zv and kvins load no C++ runtime: every run, however small, would pay
# for loading and relocating libstdc++ (and the libm and libgcc_s it brings),
# about a third of a millisecond here. A function-local static, a throw or a
# std:: container slipped into the programs pulls it in without a word from
# the build. Nor do they carry libgcc's probe of the processor's features,
# which runs before main and asks CPUID a dozen times (each a trap to the
# hypervisor on a virtual machine): one __builtin_cpu_supports links it in.
# Usage: start_libraries.sh BIN_DIR
# Exits 77 (skipped) where readelf or nm is not installed.
for tool in readelf nm; do
  command -v $tool >/dev/null 2>&1 || { echo "start_libraries: skipped: $tool is not installed"; exit 77; }
done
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
  if nm "$1/$program" 2>/dev/null | grep -q '__cpu_indicator_init'; then
    echo "start_libraries: $program runs libgcc's processor probe at start" >&2
    status=1
  fi
done
exit $status
