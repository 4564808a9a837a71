#!/usr/bin/env bash
# run-fuzzers.sh <fuzz build dir> <seconds>: runs every fuzz target for a fixed time,
# starting from its seed corpus in tests/fuzz/corpus/<target>/.
set -euo pipefail
dir="$1"; seconds="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for target in "$dir"/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name="$(basename "$target")"
  work="$dir/corpus/$name"
  mkdir -p "$work"
  corpora=("$work")
  [ -d "$root/tests/fuzz/corpus/$name" ] && corpora+=("$root/tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -artifact_prefix="$dir/$name-" "${corpora[@]}" \
    >"$dir/$name.log" 2>&1 || { tail -n 60 "$dir/$name.log"; exit 1; }
done
