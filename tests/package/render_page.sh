#!/bin/sh
# Renders one manual page as man shows it on an 80-column terminal, with
# every groff warning on; any word on standard error (a warning, an unknown
# macro, a table too wide, a line that cannot be broken) fails the test, and
# so does a rendered line wider than the terminal (an example too long).
# Usage: render_page.sh PAGE
page=$1
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed (apt-get install man-db)"
  exit 77
fi
[ -r "$page" ] || { echo "no page $page"; exit 1; }
errors=$(MANWIDTH=80 man --warnings=w -l -E UTF-8 "$page" 2>&1 >/dev/null)
if [ -n "$errors" ]; then
  echo "$page:"
  echo "$errors"
  exit 1
fi
text=$(MANWIDTH=80 man -l -E UTF-8 "$page" 2>/dev/null)
lines=$(printf '%s\n' "$text" | wc -l)
width=$(printf '%s\n' "$text" | LC_ALL=C.UTF-8 wc -L)
# A page that renders to nothing is no page either.
[ "$lines" -gt 20 ] || { echo "$page renders to $lines lines"; exit 1; }
[ "$width" -le 80 ] || { echo "$page has a line of $width columns:"; printf '%s\n' "$text" | LC_ALL=C.UTF-8 grep -E '.{81}'; exit 1; }
exit 0
