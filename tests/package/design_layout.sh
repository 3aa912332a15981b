#!/bin/sh
# Holds the layout table of docs/DESIGN.md to the tree: every folder its
# first column names must exist, and every folder of the tree down to two
# levels (isam/engine, tests/verify, bench/peers) must be named there, so a
# folder added, moved or removed without the table fails here.
# Usage: design_layout.sh SOURCE_DIR [DESIGN_MD]
# The folders of the tree are those git tracks files in when SOURCE_DIR is a
# checkout (so scratch and build folders never count), else every folder but
# hidden ones and build*.
src=$1
design=${2:-$src/docs/DESIGN.md}
[ -d "$src" ] || { echo "no source folder $src"; exit 1; }
[ -r "$design" ] || { echo "$design: cannot be read"; exit 1; }

# The rows of the table under "## Layout": "| `folder/` | what |".
named=$(sed -n '/^## Layout$/,/^## /p' "$design" |
        sed -n 's/^| `\([^`]*\)` |.*/\1/p' | sed 's:/*$::')
if [ -z "$named" ]; then
  echo "$design: no layout table under \"## Layout\""
  exit 1
fi

status=0
for folder in $named; do
  if [ ! -d "$src/$folder" ]; then
    echo "$design: the layout table names $folder/, which is not in the tree"
    status=1
  fi
done

if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  tree=$(git -C "$src" ls-files | awk -F/ 'NF > 1 { print $1 } NF > 2 { print $1 "/" $2 }' | sort -u)
else
  tree=$(cd "$src" && find . -mindepth 1 -maxdepth 2 -type d \
           ! -path './.*' ! -path './build*' | sed 's:^\./::' | sort -u)
fi
# docs/ itself holds this table, so it is in the tree even before it is committed.
tree=$(printf '%s\ndocs\n' "$tree" | sort -u)

for folder in $tree; do
  case "$folder" in .*) continue ;; esac   # .git, editors' folders; .ci may be named
  if ! printf '%s\n' "$named" | grep -qxF "$folder"; then
    echo "$design: $folder/ is in the tree but not in the layout table"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(printf '%s\n' "$named" | wc -l) folders, table and tree agree"
exit $status
