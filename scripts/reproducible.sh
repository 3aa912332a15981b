#!/usr/bin/env bash
# scripts/reproducible.sh [COMMIT]: builds the Debian package of one commit
# (default HEAD) twice, from two clones in two scratch directories of
# different names and depths, with no SOURCE_DATE_EPOCH in the environment,
# and fails unless the two .deb files are the same byte for byte; on a
# difference it names the files inside that differ. Then lintian (when
# installed) on the package: an error or a warning fails. KV_BUILD_JOBS sets the
# parallel jobs (default 4). Run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse "${1:-HEAD}")
jobs=${KV_BUILD_JOBS:-4}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kv-repro.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unset SOURCE_DATE_EPOCH
umask 022

# build SRC BUILD: a clone of the commit at SRC, configured and packed in BUILD.
build() {
  local src=$1 out=$2
  git clone -q --shared --no-checkout "$PWD" "$src"
  git -C "$src" checkout -q --detach "$commit"
  cmake -S "$src" -B "$out" -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF > "$out.log" 2>&1 || { cat "$out.log"; return 1; }
  cmake --build "$out" -j"$jobs" --target kv2zv kvins isamtool man_pages package_docs >> "$out.log" 2>&1 || { cat "$out.log"; return 1; }
  (cd "$out" && cpack -G DEB >> "$out.log" 2>&1) || { cat "$out.log"; return 1; }
}

mkdir -p "$scratch/a" "$scratch/second-place/deeper"
build "$scratch/a/src" "$scratch/a/build"
build "$scratch/second-place/deeper/kestrova-tools" "$scratch/second-place/out"
one=$(ls "$scratch"/a/build/kestrova-tools_*.deb)
two=$(ls "$scratch"/second-place/out/kestrova-tools_*.deb)
if cmp -s "$one" "$two"; then
  echo "reproducible: $(basename "$one") ($(stat -c %s "$one") bytes, sha256 $(sha256sum < "$one" | cut -c1-16)) the same from both builds"
  # What a distribution's checks say of it: no error and no warning.
  if command -v lintian > /dev/null; then
    lintian --fail-on error,warning "$one" 2>&1 | grep -v '^running with root privileges' || true
    lintian --fail-on error,warning "$one" > /dev/null 2>&1 || { echo "lintian: errors or warnings on $(basename "$one")"; exit 1; }
    echo "lintian: no error or warning"
  fi
  exit 0
fi
echo "NOT reproducible: the two builds of $commit give different packages"
for side in one two; do
  mkdir -p "$scratch/x-$side"
  dpkg-deb -R "${!side}" "$scratch/x-$side"
done
diff -rq "$scratch/x-one" "$scratch/x-two" || true
exit 1
