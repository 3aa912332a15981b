#!/bin/sh
# Renders one manual page as man shows it on an 80-column terminal, with
# groff's warnings on; any word on standard error (a warning, an unknown
# macro, a line that cannot be broken) fails the test.
# Usage: render_page.sh PAGE
page=$1
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed (apt-get install man-db)"
  exit 77
fi
[ -r "$page" ] || { echo "no page $page"; exit 1; }
errors=$(MANWIDTH=80 man --warnings -l -E UTF-8 "$page" 2>&1 >/dev/null)
if [ -n "$errors" ]; then
  echo "$page:"
  echo "$errors"
  exit 1
fi
# A page that renders to nothing is no page either.
lines=$(MANWIDTH=80 man -l -E UTF-8 "$page" 2>/dev/null | wc -l)
[ "$lines" -gt 20 ] || { echo "$page renders to $lines lines"; exit 1; }
exit 0
