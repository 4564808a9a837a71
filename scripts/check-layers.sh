#!/usr/bin/env bash
# check-layers.sh [root]: src/'s folders form layers. Every include of a file in src/
# that names a file of src/ names one of the file's own folder or of a folder below
# it, in the order in which the README's Layout lists src/'s folders, from the ground
# up (the one place that order is written down, so the list and the code cannot drift
# apart). A folder's subfolders belong to it, unless the Layout lists them in rows of
# their own under the folder's line (indented "- `src/<folder>/<sub>/` ..."): then
# they are layers inside the folder, in their order, above the files directly in the
# folder (which they share). The files directly in src/ (the programs' main files) sit
# above every folder.
#
# Every spelling counts, resolved as the compiler resolves it: "x/y.h" from the
# including file's folder first, then from src/; "../x/y.h" likewise; <x/y.h> from
# src/. Prints each include that points up and fails when there is one, or when a
# folder (or a listed folder's subfolder) is missing from the list. `root` (default:
# this checkout) is the tree to check. The test command runs it (the ctest test
# "layers").
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

# The Layout's rows that name a folder of src/, in their order: "<folder>" for a
# top row, "<folder>/<sub>" for an indented row under it.
order="$(awk '/^## / { inside = ($0 == "## Layout") }
              inside && match($0, /^- `src\/[a-z_]+\/`/) { print substr($0, 8, RLENGTH - 9) }
              inside && match($0, /^[ \t]+- `src\/[a-z_]+\/[a-z_]+\/`/) {
                row = substr($0, RSTART, RLENGTH); sub(/^[ \t]+- `src\//, "", row); sub(/\/`$/, "", row)
                print row
              }' README.md)"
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
  # A folder with rows of its own subfolders lists every one of them.
  if grep -q "^$folder/" <<<"$order"; then
    for subdir in "$dir"*/; do
      [ -d "$subdir" ] || continue
      sub="$folder/$(basename "$subdir")"
      if ! grep -qx "$sub" <<<"$order"; then
        echo "src/$sub/ is not in README.md's Layout (its folder's subfolders have rows of their own)"
        missing=1
      fi
    done
  fi
done

# Every include line of src/ ("file:line:text"), after the list of src/'s files that an
# include may name.
upward="$( { find src -type f \( -name '*.h' -o -name '*.cpp' \) -printf 'file %p\n'
             grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' src \
               --include='*.h' --include='*.cpp' | LC_ALL=C sort -t: -k1,1 -k2,2n; } |
  awk -v order="$order" '
    BEGIN {
      n = split(order, rows, "\n")
      top = 0
      for (i = 1; i <= n; i++) {
        if (index(rows[i], "/")) { split(rows[i], parts, "/"); subrank[rows[i]] = ++subs[parts[1]] }
        else rank[rows[i]] = ++top
      }
    }
    # The path with "." and ".." folded away ("" when it climbs out of the tree).
    function normal(path,    names, count, kept, k, i, out) {
      count = split(path, names, "/"); k = 0
      for (i = 1; i <= count; i++) {
        if (names[i] == "" || names[i] == ".") continue
        if (names[i] == "..") { if (k == 0) return ""; k--; continue }
        kept[++k] = names[i]
      }
      out = ""
      for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") kept[i]
      return out
    }
    # The layer of a file of src/: "" for the main files, "<folder>" or, where the
    # folder has rows of its subfolders and the file lies in one, "<folder>/<sub>".
    function layer(path,    names, count) {
      count = split(path, names, "/")
      if (count <= 2) return ""
      if (count >= 4 && (names[2] in subs)) return names[2] "/" names[3]
      return names[2]
    }
    # Whether layer `to` lies above layer `from`.
    function above(from, to,    f, t) {
      split(from, f, "/"); split(to, t, "/")
      if (f[1] != t[1]) return (t[1] in rank) && (f[1] in rank) && rank[t[1]] > rank[f[1]]
      # Inside one folder: its own files lie below each of its listed subfolders.
      return (to in subrank ? subrank[to] : 0) > (from in subrank ? subrank[from] : 0)
    }
    $1 == "file" && NF == 2 { exists[$2] = 1; next }
    {
      colon = index($0, ":"); path = substr($0, 1, colon - 1)
      rest = substr($0, colon + 1); colon = index(rest, ":"); line = substr(rest, 1, colon - 1)
      text = substr(rest, colon + 1)
      match(text, /["<][^">]+[">]/)
      quote = substr(text, RSTART, 1); name = substr(text, RSTART + 1, RLENGTH - 2)
      folder = path; sub(/\/[^\/]*$/, "", folder)
      target = ""
      if (quote == "\"" && (normal(folder "/" name) in exists)) target = normal(folder "/" name)
      else if (normal("src/" name) in exists) target = normal("src/" name)
      if (target == "") next  # a system or third-party header
      from = layer(path); to = layer(target)
      if (from == "" || to == "" || from == to) next
      if (above(from, to)) printf "%s:%s: %s/ includes %s/, above it\n", path, line, from, to
    }')"

if [ -n "$upward" ]; then
  echo "$upward"
  echo
  echo "Includes that point up, by arrow (the order is README.md's Layout):"
  sed -E 's|^[^ ]+ ([a-z_/]+)/ includes ([a-z_/]+)/.*|  \1 -> \2|' <<<"$upward" | sort | uniq -c
fi
if [ -n "$upward" ] || [ "$missing" -ne 0 ]; then
  echo "Layers, from the ground up: $(tr '\n' ' ' <<<"$order")"
  exit 1
fi
echo "Every include of src/ points to its own folder or one below it."
