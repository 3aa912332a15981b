#!/bin/sh
# Installs the build into a scratch prefix and checks that the programs and
# the manual pages are where a user looks for them, that each page's title
# line names the project's version, that the copyright and the changelog
# (of this version) are in the documentation, and that an installed isamtool runs and
# tells that version.
# Usage: install_tree.sh CMAKE BUILD_DIR SCRATCH VERSION
set -eu
cmake=$1 build=$2 prefix=$3 version=$4
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/kv2zv bin/kvins bin/isamtool; do
  [ -x "$prefix/$f" ] || { echo "missing or not executable: $f"; status=1; }
done
# The licence as Debian's machine-readable copyright, and the changelog.
doc="$prefix/share/doc/kestrova-tools"
head -1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  { echo "missing or not machine-readable: share/doc/kestrova-tools/copyright"; status=1; }
gzip -dcf "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q "^kestrova-tools ($version) " ||
  { echo "share/doc/kestrova-tools/changelog.gz does not begin with version $version"; status=1; }
for p in kv2zv kvins isamtool; do
  # gzip -9n where the build found gzip, as they are otherwise
  page="$prefix/share/man/man1/$p.1.gz"
  [ -f "$page" ] || page="$prefix/share/man/man1/$p.1"
  if [ ! -f "$page" ]; then
    echo "missing: share/man/man1/$p.1.gz"
    status=1
  elif ! gzip -dcf "$page" | grep -q "^\.TH .* \"kestrova-tools $version\" "; then
    echo "$p.1 does not name version $version: $(gzip -dcf "$page" | grep '^\.TH')"
    status=1
  elif command -v man > /dev/null && ! man -l "$page" > /dev/null 2>&1; then
    echo "$page: man cannot read it"
    status=1
  fi
done
if [ -x "$prefix/bin/isamtool" ]; then
  got=$("$prefix/bin/isamtool" --version | head -1)
  [ "$got" = "isamtool (kestrova-tools) $version" ] || { echo "isamtool --version said: $got"; status=1; }
fi
rm -rf "$prefix"
exit $status
