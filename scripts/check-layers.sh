#!/usr/bin/env bash
# check-layers.sh: src/'s folders form layers. Every `#include "folder/..."` of a file
# in src/ names the file's own folder or one below it, in the order in which the
# README's Layout lists src/'s folders, from the ground up (the one place that order is
# written down, so the list and the code cannot drift apart). A subfolder belongs to
# its top folder; the files directly in src/ (the programs' main files) sit above every
# folder. Prints each include that points up and fails when there is one, or when a
# folder of src/ is missing from the list. The test command runs it (the ctest test
# "layers").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The Layout's lines that start with a folder of src/, in their order.
order="$(awk '/^## / { inside = ($0 == "## Layout") }
              inside && match($0, /^- `src\/[a-z_]+\/`/) { print substr($0, 8, RLENGTH - 9) }' README.md)"
if [ -z "$order" ]; then
  echo "README.md's Layout lists no folder of src/ (lines \"- \`src/<folder>/\` ...\")"
  exit 1
fi

missing=0
for dir in src/*/; do
  folder="$(basename "$dir")"
  if ! grep -qx "$folder" <<<"$order"; then
    echo "src/$folder/ is not in README.md's Layout"
    missing=1
  fi
done

# Each quoted include that names a folder: file, line, the file's folder ("" for the
# files directly in src/), the included folder.
upward="$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' src --include='*.h' --include='*.cpp' |
  LC_ALL=C sort -t: -k1,1 -k2,2n | awk -v order="$order" '
    BEGIN { n = split(order, names, "\n"); for (i = 1; i <= n; i++) rank[names[i]] = i }
    {
      split($0, at, ":")
      path = at[1]; line = at[2]
      rest = substr(path, 5)  # after "src/"
      slash = index(rest, "/")
      own = slash ? substr(rest, 1, slash - 1) : ""
      included = $0; sub(/^[^"]*"/, "", included); sub(/\/.*/, "", included)
      if (!(included in rank) || included == own) next
      if (own == "" || !(own in rank)) next  # the main files; an unlisted folder is reported above
      if (rank[included] > rank[own]) printf "%s:%s: %s/ includes %s/, above it\n", path, line, own, included
    }')"

if [ -n "$upward" ]; then
  echo "$upward"
  echo
  echo "Includes that point up, by arrow (the order is README.md's Layout):"
  sed -E 's|^[^ ]+ ([a-z_]+)/ includes ([a-z_]+)/.*|  \1 -> \2|' <<<"$upward" | sort | uniq -c
fi
if [ -n "$upward" ] || [ "$missing" -ne 0 ]; then
  echo "Layers, from the ground up: $(tr '\n' ' ' <<<"$order")"
  exit 1
fi
echo "Every include of src/ points to its own folder or one below it."
