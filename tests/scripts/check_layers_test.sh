#!/usr/bin/env bash
# The layer check on small trees: a clean one passes, and each row of the table (one
# include that points up, in one of its spellings, or a folder the Layout does not
# list) fails with its file and line named.
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-layers.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# low < mid (whose own files lie below its subfolders a < b) < high.
make_tree() {
  local tree="$1"
  mkdir -p "$tree/src/low" "$tree/src/mid/a" "$tree/src/mid/b" "$tree/src/high"
  cat >"$tree/README.md" <<'README'
# Fixture

## Layout

- `src/low/` the ground
- `src/mid/` the middle, with rows of its subfolders
  - `src/mid/a/` the lower subfolder
  - `src/mid/b/` the upper subfolder
- `src/high/` the top

## Other

- `src/high/` a list elsewhere is not read
README
  printf '#pragma once\n#include <string>\n' >"$tree/src/low/low.h"
  printf '#pragma once\n#include "low/low.h"\n' >"$tree/src/mid/shared.h"
  printf '#pragma once\n#include "../shared.h"\n#include <low/low.h>\n' >"$tree/src/mid/a/a.h"
  printf '#pragma once\n#include "mid/a/a.h"\n#include "../a/a.h"\n#include "shared.h"\n' >"$tree/src/mid/b/b.h"
  printf '#include "high/high.h"\n#include "mid/b/b.h"\n#include "../low/low.h"\n' >"$tree/src/high/high.cpp"
  printf '#pragma once\n' >"$tree/src/high/high.h"
  printf '#include "high/high.h"\n' >"$tree/src/main.cpp"
}

clean="$scratch/clean"
make_tree "$clean"
if ! output="$("$script" "$clean" 2>&1)"; then
  echo "FAIL: the clean tree is refused:"
  echo "$output"
  exit 1
fi

# name|file|line added to it|what the output names
rows=(
  'quoted from src/|src/low/low.cpp|#include "high/high.h"|src/low/low.cpp:1: low/ includes high/'
  'angle brackets|src/low/low.cpp|#include <high/high.h>|src/low/low.cpp:1: low/ includes high/'
  'spaces in the directive|src/low/low.cpp|  #  include   "mid/shared.h"|src/low/low.cpp:1: low/ includes mid/'
  'relative to the file|src/low/low.cpp|#include "../high/high.h"|src/low/low.cpp:1: low/ includes high/'
  'a lower subfolder, relative|src/mid/a/a.cpp|#include "../b/b.h"|src/mid/a/a.cpp:1: mid/a/ includes mid/b/'
  'a lower subfolder, from src/|src/mid/a/a.cpp|#include "mid/b/b.h"|src/mid/a/a.cpp:1: mid/a/ includes mid/b/'
  'the shared files, into a subfolder|src/mid/shared.cpp|#include "a/a.h"|src/mid/shared.cpp:1: mid/ includes mid/a/'
  'the shared files, angle brackets|src/mid/shared.cpp|#include <mid/a/a.h>|src/mid/shared.cpp:1: mid/ includes mid/a/'
  'a subfolder, into a folder above|src/mid/b/b.cpp|#include "high/high.h"|src/mid/b/b.cpp:1: mid/b/ includes high/'
  'a subfolder not listed|src/mid/c/c.h|#pragma once|src/mid/c/ is not in README.md'
  'a folder not listed|src/top/top.h|#pragma once|src/top/ is not in README.md'
)

failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r name file text expected <<<"$row"
  tree="$scratch/row"
  rm -rf "$tree"
  make_tree "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$text" >"$tree/$file"
  if output="$("$script" "$tree" 2>&1)"; then
    echo "FAIL ($name): passed"
    failed=1
  elif ! grep -qF "$expected" <<<"$output"; then
    echo "FAIL ($name): the output does not name '$expected':"
    echo "$output"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "The layer check passes the clean tree and fails each of ${#rows[@]} rows."
exit "$failed"
