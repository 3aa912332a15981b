# The Debian packages the project needs, kept in one place for the scripts
# that install them; sourced, not run.
#
# PROGRAM_PACKAGES build the programs (kv2zv, kvins, isamtool, make_demo)
# and their Debian package (cpack runs file and dpkg-shlibdeps on them):
# scripts/demo.sh installs these alone.
# TEST_PACKAGES are added for the tests, the sanitizer and fuzz builds and the
# manual-page test, lintian for the package's check; BENCH_PACKAGES for the benchmarks. scripts/test.sh
# installs all three lists, bench/convert_bench.sh the programs' and hyperfine.
PROGRAM_PACKAGES=(cmake g++ make pkg-config libncurses-dev file dpkg-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libvterm-dev clang-14 libclang-rt-14-dev man-db lintian)
BENCH_PACKAGES=(libbenchmark-dev hyperfine)

# install_missing PACKAGE...: installs with apt-get whichever of the packages
# are not installed yet (through sudo when not root); does nothing when all are.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Needs root (or sudo) to install: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo=sudo
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
