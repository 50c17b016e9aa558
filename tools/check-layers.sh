#!/usr/bin/env bash
# Fails when a folder includes from a folder above it. The order below is the one place the layers
# are written down (docs/architecture.md describes them): lowest first, one layer a line. A file
# may include its own folder and folders on lower lines only; folders that share a line are
# siblings and include nothing from each other. tests/, fuzz/ and bench/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

LAYERS='
platform
base
imaging geometry
formats gcode
board machine/link
machine/sim tools/makefirmware
vision
gcode/run machine/ui
pnp
project
viewer
import forms
mainwindow
app
tools/makeproject tools/vklogview
'

declare -A rank
n=0
while read -r line; do
  [ -n "$line" ] || continue
  n=$((n + 1))
  for d in $line; do rank[$d]=$n; done
done <<< "$LAYERS"

# The layer folder of a path: its longest listed prefix.
folder_of() {
  local p=$1 best="" d
  for d in "${!rank[@]}"; do
    case "$p" in "$d"/*) [ ${#d} -gt ${#best} ] && best=$d;; esac
  done
  echo "$best"
}

bad=0
unlisted=""
while IFS= read -r f; do
  from=$(folder_of "$f")
  if [ -z "$from" ]; then
    top=${f%%/*}
    case "$top" in tests|fuzz|bench|tools|cmake|docs|data) ;; *) unlisted="$unlisted $f";; esac
    continue
  fi
  while IFS=: read -r lineno target; do
    to=$(folder_of "$target")
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] && continue
    if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
      echo "check-layers: $f:$lineno includes $target: $to is not below $from"
      bad=1
    fi
  done < <(grep -nE '^\s*#\s*include\s*"[^"]+/[^"]+"' "$f" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
done < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.inc' | grep -vE '^(tests|fuzz|bench)/')

if [ -n "$unlisted" ]; then
  for f in $unlisted; do echo "check-layers: $f is in no listed folder (add its folder to tools/check-layers.sh and docs/architecture.md)"; done
  bad=1
fi
[ "$bad" = 0 ] && echo "check-layers: every include runs downward"
exit "$bad"
